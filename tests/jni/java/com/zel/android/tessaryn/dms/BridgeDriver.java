package com.zel.android.tessaryn.dms;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;

/**
 * Drives the library the way the host application does, inside the device namespace, and fetches
 * and uploads from the peer namespace with curl. Prints "PASS name" or "FAIL name: detail" per
 * check; the native test reads them.
 *
 * <p>Arguments: library, probe library, work directory, peer namespace, device address, ring file.
 */
public final class BridgeDriver {
    private static final long WAIT_SECONDS = 30;
    private static final String NON_BMP = "\uD83D\uDE00";  // U+1F600, a surrogate pair in Java

    private final String workDir;
    private final String peerNs;
    private final String deviceIp;
    private final List<TestHost.Event> seen = new ArrayList<>();
    private int failures = 0;

    private BridgeDriver(String workDir, String peerNs, String deviceIp) {
        this.workDir = workDir;
        this.peerNs = peerNs;
        this.deviceIp = deviceIp;
    }

    public static void main(String[] args) throws Exception {
        BridgeDriver d = new BridgeDriver(args[2], args[3], args[4]);
        DmsStreaming.setListener(new TestHost());
        int baseline = nativeThreadCount();
        System.load(args[0]);
        System.load(args[1]);
        d.check("load", true, "");
        d.helpers();
        d.service(args[5], baseline);
        System.out.println("DONE failures=" + d.failures);
    }

    private void check(String name, boolean ok, String detail) {
        if (ok) {
            System.out.println("PASS " + name);
        } else {
            failures++;
            System.out.println("FAIL " + name + ": " + detail);
        }
    }

    private void helpers() {
        String text = "plain/\u00fcn\u00efc\u00f8d\u00e9/" + NON_BMP + "/\uD834\uDD1E.mp3";
        byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
        check("string-to-native-utf8", Arrays.equals(utf8, JniProbe.utf8Of(text)),
                Arrays.toString(JniProbe.utf8Of(text)));
        check("string-from-native-utf8", text.equals(JniProbe.fromUtf8(utf8)),
                JniProbe.fromUtf8(utf8));
        String bad = JniProbe.fromUtf8(new byte[] {'a', (byte) 0xC0, (byte) 0x80, (byte) 0xFF});
        check("malformed-utf8-replaced", bad != null && bad.startsWith("a") && bad.contains("\uFFFD"),
                String.valueOf(bad));
        check("empty-string", "".equals(JniProbe.fromUtf8(new byte[0])), "");

        DMSItem item = new DMSItem(text, "/f", "", "");
        check("string-field-roundtrip",
                JniProbe.copyStringField(item, "mime_type", "protocol_info")
                        && text.equals(item.protocol_info),
                String.valueOf(item.protocol_info));
        check("missing-string-field", !JniProbe.copyStringField(item, "no_such_field", "mime_type"),
                "");
        check("missing-int-field", JniProbe.missingIntField(new PortID()) == 4242,
                Integer.toString(JniProbe.missingIntField(new PortID())));
        check("missing-class", JniProbe.missingClassYieldsNull(), "");
        check("field-reads-free-local-refs", JniProbe.readFieldRepeatedly(item, "mime_type", 5000) == 5000,
                "");

        DMSItem made = JniProbe.makeItem("video/mp4", null, "/s.srt", NON_BMP);
        System.gc();
        check("created-item-detached", made != null && "video/mp4".equals(made.mime_type)
                        && "".equals(made.file_path) && "/s.srt".equals(made.subtitle_path)
                        && NON_BMP.equals(made.protocol_info), "");
        check("item-to-record", "/f|v|s|p".equals(JniProbe.convertItem(new DMSItem("v", "/f", "s", "p"))),
                String.valueOf(JniProbe.convertItem(new DMSItem("v", "/f", "s", "p"))));
        check("empty-file-path-is-null",
                "<null>|v||p".equals(JniProbe.convertItem(new DMSItem("v", "", "", "p"))),
                String.valueOf(JniProbe.convertItem(new DMSItem("v", "", "", "p"))));
        check("null-optional-fields-absent",
                "/f|v||".equals(JniProbe.convertItem(new DMSItem("v", "/f", null, null))),
                String.valueOf(JniProbe.convertItem(new DMSItem("v", "/f", null, null))));
        check("null-mime-type-fails", JniProbe.convertItem(new DMSItem(null, "/f", "s", "p")) == null, "");

        // A thread the virtual machine already knows is neither attached again
        // nor detached, and keeps no local reference per call.
        TestHost.items.put("/probe/x.mp4", new DMSItem("video/mp4", "/x.mp4", "", "p"));
        check("callbacks-on-a-java-thread", JniProbe.requestOnJavaThread("/probe/x.mp4", 2000) == 2000, "");
        check("throwing-callback-on-a-java-thread", JniProbe.requestOnJavaThread("/throw/b.mp4", 2) == 0, "");
        TestHost.events.clear();

        PortID holder = new PortID();
        holder.port_number = 9;
        boolean zero = JniProbe.setPort(holder, 0) && holder.port_number == 0;
        check("set-port", zero && JniProbe.setPort(holder, 12345) && holder.port_number == 12345,
                Integer.toString(holder.port_number));
    }

    private void service(String ring, int baseline) throws Exception {
        DMSStreamingNativeAPI api = new DMSStreamingNativeAPI();
        check("initialize-core", api.InitializeCore() == 0, "");
        String active = JniProbe.activeInterfaces();
        check("active-interfaces", ("wlan0=" + deviceIp).equals(active), String.valueOf(active));
        check("ring-path", JniProbe.setRvfFilePath(ring) == 0, "");
        check("start-streaming-server", api.StartStreamingServer() == 0, "");

        PortID port = new PortID();
        int r = api.GetStreamingPort(deviceIp, port);
        check("port-of-wlan0", r == 0 && port.port_number == 12345, r + " " + port.port_number);
        PortID none = new PortID();
        none.port_number = 77;
        r = api.GetStreamingPort("10.99.0.1", none);
        check("port-of-unknown-address", r != 0 && none.port_number == 0, r + " " + none.port_number);
        PortID nul = new PortID();
        nul.port_number = 77;
        r = api.GetStreamingPort(null, nul);
        check("port-of-null-address", r == 2007 && nul.port_number == 0, r + " " + nul.port_number);

        // A second start installs the request listener again; the fetches
        // below go through the new one.
        System.out.println("second StartStreamingServer: " + api.StartStreamingServer());
        fetches();
        uploads(api);
        live(api);

        Thread main = Thread.currentThread();
        boolean attached = !seen.isEmpty();
        for (TestHost.Event e : seen) {
            attached &= e.thread != main && !e.thread.isDaemon();
        }
        check("callbacks-on-attached-native-threads", attached, seen.toString());

        check("stop-streaming-server", api.StopStreamingServer() == 0, "");
        check("terminate-core", api.TerminateCore() == 0, "");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        int count = nativeThreadCount();
        while (count != baseline && System.nanoTime() < deadline) {
            Thread.sleep(20);
            count = nativeThreadCount();
        }
        check("no-native-thread-left", count == baseline, count + " threads, " + baseline + " before");
    }

    private void fetches() throws Exception {
        byte[] clip = randomBytes(3 * 1024 * 1024 + 17, 1);
        Path clipPath = Paths.get(workDir, "clip.mp4");
        Files.write(clipPath, clip);
        TestHost.items.put("/video/clip.mp4",
                new DMSItem("video/mp4", clipPath.toString(), "", "http-get:*:video/mp4:*"));
        byte[] song = randomBytes(200000, 2);
        Path songPath = Paths.get(workDir, NON_BMP + " song.mp3");
        Files.write(songPath, song);
        TestHost.items.put("/music/" + NON_BMP + " song.mp3",
                new DMSItem("audio/mpeg", songPath.toString(), "", "http-get:*:audio/mpeg:*"));
        TestHost.items.put("/video/bare.mp4", new DMSItem("video/mp4", clipPath.toString(), null, null));

        check("fetch", fetch("/video/clip.mp4", clip), "");
        check("request-callback-path", awaitEvent("onRequestReceived", "/video/clip.mp4") != null, seen.toString());
        check("fetch-non-bmp-path", fetch("/music/%F0%9F%98%80%20song.mp3", song), "");
        check("non-bmp-path-reaches-host",
                awaitEvent("onRequestReceived", "/music/" + NON_BMP + " song.mp3") != null, seen.toString());
        check("unknown-path-404", "404".equals(curl("-o", "/dev/null", url("/nothing/here.mp4"))), "");
        check("throwing-callback-404", "404".equals(curl("-o", "/dev/null", url("/throw/a.mp4"))), "");
        check("throwing-callback-observed", awaitEvent("onRequestReceived", "/throw/a.mp4") != null, "");
        check("fetch-after-throw", fetch("/video/clip.mp4", clip), "");
        check("null-optional-fields-served", fetch("/video/bare.mp4", clip), "");
    }

    private void uploads(DMSStreamingNativeAPI api) throws Exception {
        byte[] body = randomBytes(2000000, 3);
        Path src = Paths.get(workDir, "upload-source.bin");
        Files.write(src, body);
        String location = Paths.get(workDir, "uploads", "new.bin").toString();
        new File(workDir, "uploads").mkdir();
        check("set-download-uri", api.SetDownloadUri("/upload/new.bin", location, body.length) == 0, "");
        String code = curl("-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/octet-stream",
                "--data-binary", "@" + src, url("/upload/new.bin"));
        check("upload-200", "200".equals(code), code);
        TestHost.Event done = awaitEvent("onFileReceiveCompleted", "/upload/new.bin", location);
        check("upload-completed-callback", done != null, seen.toString());
        byte[] stored = Files.readAllBytes(Paths.get(location));
        check("upload-stored", Arrays.equals(body, stored), stored.length + " bytes stored, first difference at "
                + Arrays.mismatch(body, stored));
        long progress = 0;
        boolean ordered = true;
        for (TestHost.Event e : seen) {
            if (e.name.equals("onFileReceiveProgressUpdated") && e.args[0].equals("/upload/new.bin")) {
                long received = Long.parseLong(e.args[2]);
                ordered &= e.args[1].equals(location) && received > progress
                        && Long.parseLong(e.args[3]) == body.length;
                progress = received;
            }
        }
        check("upload-progress-callbacks", progress > 0 && ordered, seen.toString());

        String lost = Paths.get(workDir, "no-such-dir", "lost.bin").toString();
        check("set-download-uri-bad-location", api.SetDownloadUri("/upload/lost.bin", lost, 1000) == 0, "");
        Path small = Paths.get(workDir, "small.bin");
        Files.write(small, randomBytes(1000, 4));
        code = curl("-o", "/dev/null", "-X", "POST", "--data-binary", "@" + small, url("/upload/lost.bin"));
        check("upload-failure-500", "500".equals(code), code);
        check("upload-failed-callback", awaitEvent("onFileReceiveFailed", "/upload/lost.bin", lost) != null,
                seen.toString());
        check("null-download-uri", api.SetDownloadUri(null, location, 1) == 1, "");
    }

    private void live(DMSStreamingNativeAPI api) throws Exception {
        check("start-rvf-listener", api.StartRvfSessionListener() == 0, "");
        api.OnStartRecording();
        check("no-live-session-yet", api.DoesRvfSessionExist() == 0, "");
        String code = curl("-I", "-o", "/dev/null", url("/livestream.avi"));
        check("live-head", "206".equals(code), code);
        check("live-session-created", awaitEvent("onRvfSessionCreated") != null, seen.toString());
        check("live-session-closed", awaitEvent("onRvfSessionClosed") != null, seen.toString());
        check("live-session-gone", api.DoesRvfSessionExist() == 0, "");
        check("stop-rvf-listener", api.StopRvfSessionListener() == 0, "");
        api.OnStopRecording();
    }

    private String url(String path) {
        return "http://" + deviceIp + ":12345" + path;
    }

    private boolean fetch(String path, byte[] expected) throws Exception {
        Path out = Files.createTempFile(Paths.get(workDir), "fetch", ".bin");
        String code = curl("-o", out.toString(), url(path));
        byte[] got = Files.readAllBytes(out);
        Files.delete(out);
        if (!"200".equals(code) || !Arrays.equals(expected, got)) {
            System.out.println("fetch " + path + ": status " + code + ", " + got.length + " bytes");
            return false;
        }
        return true;
    }

    /** curl in the peer namespace; the HTTP status, or the failure. */
    private String curl(String... args) throws Exception {
        List<String> cmd = new ArrayList<>(Arrays.asList("ip", "netns", "exec", peerNs, "curl", "-s",
                "--max-time", "60", "-w", "%{http_code}"));
        cmd.addAll(Arrays.asList(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        // The sanitizer runtimes preloaded for the library are not curl's.
        pb.environment().remove("LD_PRELOAD");
        Process p = pb.start();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(WAIT_SECONDS * 3, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            return "timeout";
        }
        return new String(out, StandardCharsets.UTF_8).trim();
    }

    /** The first event of `name` with these leading arguments, waiting for it if none came yet. */
    private TestHost.Event awaitEvent(String name, String... args) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        Predicate<TestHost.Event> match = e -> e.name.equals(name)
                && e.args.length >= args.length
                && Arrays.equals(Arrays.copyOf(e.args, args.length), args);
        int from = 0;
        for (;;) {
            for (int i = from; i < seen.size(); i++) {
                if (match.test(seen.get(i))) {
                    return seen.get(i);
                }
            }
            from = seen.size();
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                return null;
            }
            TestHost.Event e = TestHost.events.poll(left, TimeUnit.NANOSECONDS);
            if (e != null) {
                seen.add(e);
            }
        }
    }

    private static byte[] randomBytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** Threads of this process that the virtual machine did not name: the launcher, main, and ours. */
    private static int nativeThreadCount() throws Exception {
        int n = 0;
        File[] tasks = new File("/proc/self/task").listFiles();
        for (File t : tasks == null ? new File[0] : tasks) {
            try {
                if (Files.readString(t.toPath().resolve("comm")).trim().equals("java")) {
                    n++;
                }
            } catch (java.io.IOException gone) {
                // exited meanwhile
            }
        }
        return n;
    }
}
