// test-labels: threaded netns jvm
// The host bridge in a real Java virtual machine: a test host (the four
// host classes and a driver, tests/jni/java) loads the library with
// System.load inside a device namespace whose interface is wlan0, and
// fetches and uploads from the peer namespace with curl. The virtual
// machine runs with -Xcheck:jni; any JNI warning fails the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rvfrecorder/RvfRingWriter.h"
#include "tests/apps/HostHarness.h"
#include "tests/support/NetNamespace.h"

namespace vrx_test {
namespace {

// The device's address on wlan0, also handed to the Java driver as an argument.
constexpr const char* kWlanIp = "10.77.0.1";
constexpr const char* kPeerIp = "10.77.0.2";
// Start-up, the whole driver run and shutdown, also under ASan.
constexpr std::chrono::seconds kJvmLimit{100};

// `java` with the checked JNI, the sanitizer runtimes the library needs
// loaded first, and a UTF-8 locale (file names beyond ASCII).
std::string JavaCommand(const std::string& classpath, const std::string& args) {
    // Comes from the build as a string. If it is empty, the command gets the locale setting and no
    // sanitizer options.
    std::string preload = VRX_JNI_PRELOAD;
    std::string env = "env LC_ALL=C.UTF-8";
    if (!preload.empty()) {
        // The virtual machine handles SIGSEGV itself and frees little at
        // exit; everything else the sanitizers report still aborts.
        // ThreadSanitizer cannot see the JDK's own synchronisation.
        env += " LD_PRELOAD=" + preload +
               " ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:"
               "halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
               " TSAN_OPTIONS=halt_on_error=1:suppressions=" VRX_JNI_TSAN_SUPPRESSIONS;
    }
    // The result is a line for `sh -c` and nothing in it is quoted, so paths and arguments must
    // not contain spaces or shell characters. Sending stderr to stdout puts JNI warnings,
    // sanitizer reports and the driver's own lines into the one output that the tests search.
    return env + " " + VRX_JAVA + " -Xcheck:jni -XX:+UseSerialGC -Xmx256m -cp " + classpath + " " +
           args + " 2>&1";
}

// Lines the checked JNI prints for a misuse.
bool HasJniWarning(const std::string& out) {
    // The marks are looked for anywhere in the output, because the virtual machine adds its own
    // text around them.
    for (const char* mark :
         {"WARNING in native method", "WARNING: JNI", "FATAL ERROR in native method"}) {
        if (out.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Splits at newlines. Blank lines are kept as empty strings, and a last line without a newline is
// kept as well.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Loads the library once with the full set of host classes and once without PortID. In both cases
// the program must exit with 0: a missing class has to surface as a load error that Java can
// catch, not as a crash of the virtual machine.
TEST(JniLoadTest, LoadFailsWhenAHostClassIsMissing) {
    struct Case {
        const char* classpath;
        const char* expected;
    };
    // "LOADED" does not occur inside "LOAD FAILED", so a search for one cannot be satisfied by the
    // other.
    const std::vector<Case> cases = {
        {VRX_JNI_CLASSES, "LOADED"},
        {VRX_JNI_CLASSES_WITHOUT_PORTID, "LOAD FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classpath);
        ChildResult r = RunChild(
            {"sh", "-c", JavaCommand(c.classpath, std::string("LoadOnly ") + VRX_CORE_LIBRARY)},
            kJvmLimit);
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.expected)) << r.out;
        EXPECT_FALSE(HasJniWarning(r.out)) << r.out;
    }
    // Runs the failing case once more to check that the message names the missing class, in the
    // slash form that JNI uses for class names.
    ChildResult r = RunChild(
        {"sh", "-c",
         JavaCommand(VRX_JNI_CLASSES_WITHOUT_PORTID, std::string("LoadOnly ") + VRX_CORE_LIBRARY)},
        kJvmLimit);
    EXPECT_NE(std::string::npos, r.out.find("com/zel/android/tessaryn/dms/PortID")) << r.out;
}

class JniBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VRX_REQUIRE_NETNS();
        bed_ = std::make_unique<WlanTestbed>();
        ASSERT_TRUE(bed_->PeerUp(std::string(kPeerIp) + "/24"));
        ASSERT_TRUE(bed_->WlanAddAddress(std::string(kWlanIp) + "/24"));
        ASSERT_TRUE(bed_->WlanUp());
        // The host prints the addresses it serves on once: wait for the carrier.
        ASSERT_TRUE(bed_->WaitForWlanCarrier());
        dir_ = MakeTempDir("vrx_jni_");
        ASSERT_EQ(0, ::chmod(dir_.c_str(), 0755));
        ring_ = dir_ + "/temp_rvf";
        vrx_rvfrecorder::RvfRingWriter writer(ring_);
        ASSERT_TRUE(writer.Create());
        for (int i = 0; i < 3; ++i) {
            auto data = vrx_rvfrecorder::RvfRingWriter::PatternPayload(i, 1000);
            ASSERT_EQ(vrx_rvfrecorder::RvfRingWriter::kWritten,
                      writer.WriteBlock(data.data(), 1000, 20000));
        }
    }
    void TearDown() override {
        if (!dir_.empty()) {
            RemoveTree(dir_);
        }
        bed_.reset();
    }

    std::unique_ptr<WlanTestbed> bed_;
    std::string dir_;
    std::string ring_;
};

TEST_F(JniBridgeTest, HostDrivesTheServiceThroughTheNativeMethods) {
    std::string args = std::string("com.zel.android.tessaryn.dms.BridgeDriver ") +
                       VRX_CORE_LIBRARY + " " + VRX_JNI_PROBE + " " + dir_ + " " +
                       bed_->Peer().Name() + " " + kWlanIp + " " + ring_;
    ChildResult r = RunChild({"ip", "netns", "exec", bed_->Device().Name(), "sh", "-c",
                              JavaCommand(VRX_JNI_CLASSES, args)},
                             kJvmLimit);
    // -1: killed at the limit, e.g. a native thread still attached keeps
    // the virtual machine from exiting.
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_FALSE(HasJniWarning(r.out)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("DONE failures=0")) << r.out;
    const std::vector<std::string> expected = {"load",
                                               "string-to-native-utf8",
                                               "string-from-native-utf8",
                                               "malformed-utf8-replaced",
                                               "empty-string",
                                               "string-field-roundtrip",
                                               "missing-string-field",
                                               "missing-int-field",
                                               "missing-class",
                                               "field-reads-free-local-refs",
                                               "created-item-detached",
                                               "item-to-record",
                                               "empty-file-path-is-null",
                                               "null-optional-fields-absent",
                                               "null-mime-type-fails",
                                               "set-port",
                                               "initialize-core",
                                               "active-interfaces",
                                               "ring-path",
                                               "start-streaming-server",
                                               "port-of-wlan0",
                                               "port-of-unknown-address",
                                               "port-of-null-address",
                                               "fetch",
                                               "request-callback-path",
                                               "fetch-non-bmp-path",
                                               "non-bmp-path-reaches-host",
                                               "unknown-path-404",
                                               "throwing-callback-404",
                                               "throwing-callback-observed",
                                               "fetch-after-throw",
                                               "null-optional-fields-served",
                                               "set-download-uri",
                                               "upload-200",
                                               "upload-completed-callback",
                                               "upload-stored",
                                               "upload-progress-callbacks",
                                               "set-download-uri-bad-location",
                                               "upload-failure-500",
                                               "upload-failed-callback",
                                               "null-download-uri",
                                               "start-rvf-listener",
                                               "no-live-session-yet",
                                               "live-head",
                                               "live-session-created",
                                               "live-session-closed",
                                               "live-session-gone",
                                               "stop-rvf-listener",
                                               "callbacks-on-attached-native-threads",
                                               "stop-streaming-server",
                                               "terminate-core",
                                               "no-native-thread-left"};
    std::vector<std::string> lines = Lines(r.out);
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        bool passed = false;
        for (const std::string& line : lines) {
            passed |= line == "PASS " + name;
            EXPECT_NE(0u, line.rfind("FAIL " + name, 0)) << line;
        }
        EXPECT_TRUE(passed) << r.out;
    }
    // The throwing host method was described (and cleared) on its thread.
    EXPECT_NE(std::string::npos, r.out.find("test host refuses /throw/a.mp4")) << r.out;
}

}  // namespace
}  // namespace vrx_test
