/*
 * Covers the path of a description request in pieces: cutting the URL out of a request URI,
 * choosing a language tag, building the response bytes from a file, and finding the file that
 * belongs to a URL. The builders work on files in a temporary folder and give null when the file
 * is missing. The lookup test uses the process-wide DeviceInfoList, which it changes under the
 * list's mutex and terminates at the end.
 */
#include "cd_discovery/DescriptionServing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "cd_discovery/DeviceInfoList.h"
#include "tests/cd_discovery/DescriptionFixture.h"

namespace cdd = vrx_upnp::cd_discovery;

namespace {

TEST(DescriptionServingTest, ExtractUrl) {
    struct Case {
        std::string uri;
        std::string url;
        bool invalid;
    };
    // The URL is what follows the first '/' after host and port. "/" and a URI with no path both
    // give an empty URL, so only the flag tells the valid request for the root from the invalid
    // one.
    const std::vector<Case> cases = {
        {"/desc/dev.xml", "desc/dev.xml", false},
        {"/", "", false},
        {"http://10.77.0.1:4004/desc/dev.xml", "desc/dev.xml", false},
        {"http://10.77.0.1:4004", "", true},
        {"10.77.0.1:4004/cds.xml", "cds.xml", false},
        {"*", "", true},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.uri);
        bool invalid = false;
        EXPECT_EQ(c.url, cdd::__ExtractURL(c.uri, invalid));
        EXPECT_EQ(c.invalid, invalid);
    }
}

TEST(DescriptionServingTest, DescriptionResponseBytes) {
    vrx_test::TempFolder folder;
    const std::string file = folder.Path() + "/d.xml";
    ASSERT_TRUE(vrx_test::WriteFile(file, "<root/>\n"));
    // The pointer is owned here. It has to be checked before use, since a file that cannot be
    // found gives null, as the last line of this test shows.
    std::unique_ptr<std::string> plain(cdd::GetDescriptionResponse(file, "", "UA/1.0"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 8\r\n"
        "Connection: close\r\nUser-Agent: UA/1.0\r\n"
        "Server: KLP, UPnP/1.0, Corvita UPnP SDK/1.0\r\n\r\n<root/>\n",
        *plain);
    std::unique_ptr<std::string> language(
        cdd::GetDescriptionResponse(file, "fr", "Name\r\nX-Injected: 1"));
    ASSERT_TRUE(language);
    EXPECT_EQ(0u, language->find("HTTP/1.1 200 OK\r\nContent-Language: fr\r\nContent-Type: "));
    // CR and LF each became one space, hence the two spaces after Name. The text stays inside the
    // User-Agent value and cannot begin a header line of its own.
    EXPECT_NE(std::string::npos, language->find("User-Agent: Name  X-Injected: 1\r\n"));
    EXPECT_EQ(nullptr, cdd::GetDescriptionResponse(folder.Path() + "/none.xml", "", "UA"));
}

TEST(DescriptionServingTest, ContentLanguageIsOneCleanTag) {
    const std::string longest(cdd::kMaxContentLanguageBytes, 'a');
    // Only the first list entry counts, up to ',' or ';' and with outer spaces trimmed:
    // "de-DE,de;q=0.9,en;q=0.8" gives "de-DE". An unfit first entry gives an empty result, without
    // a look at the next one, as ",de" shows. A tag one byte over the limit is dropped, not
    // shortened.
    const std::pair<std::string, std::string> cases[] = {
        {"de-DE", "de-DE"},
        {" fr ", "fr"},
        {"de-DE,de;q=0.9,en;q=0.8", "de-DE"},
        {"en-US;q=1", "en-US"},
        {longest, longest},
        {longest + "a", ""},
        {"", ""},
        {"*", ""},
        {"de<script>", ""},
        {"de DE", ""},
        {"de\r\nX-Injected: 1", ""},
        {std::string("de\0x", 4), ""},
        {"\xC3\xA9", ""},
        {",de", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, cdd::ContentLanguageFor(c.first));
    }
}

TEST(DescriptionServingTest, IconResponseBytes) {
    vrx_test::TempFolder folder;
    const std::string file = folder.Path() + "/i.png";
    // The explicit length keeps the NUL in the middle; without it the string would end after
    // "PNG".
    const std::string bytes("\x89PNG\0\x01\x02", 7);
    ASSERT_TRUE(vrx_test::WriteFile(file, bytes));
    int length = 0;
    // The response is binary, so its size comes back through length and must not be taken with
    // strlen. The caller owns the buffer and releases it with free, not delete.
    char* response = cdd::GetDeviceIconResponse(file, "image/png", length);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 7\r\n"
        "Connection: close\r\n\r\n" +
            bytes,
        std::string(response, static_cast<std::size_t>(length)));
    std::free(response);
    EXPECT_EQ(nullptr, cdd::GetDeviceIconResponse(folder.Path() + "/none", "image/png", length));
}

TEST(DescriptionServingTest, FilesComeFromTheRegistrationOnly) {
    vrx_test::TempFolder folder;
    ASSERT_TRUE(vrx_test::WriteFile(folder.Path() + "/ContentDirectory_1.xml", "x"));
    boost::shared_ptr<cdd::DeviceInfo> info(new cdd::DeviceInfo());
    info->udn = "uuid:s";
    info->descriptionUrl = "desc.xml";
    info->devicePath = folder.Path();
    info->userAgent = "UA";
    // Types and SCPD URLs belong together by index. The file name is made from the type, so
    // ContentDirectory:1 leads to ContentDirectory_1.xml; the other two types yield no usable
    // name, and their URLs odd.xml and bad.xml are not found.
    info->serviceTypes = {"urn:schemas-upnp-org:service:ContentDirectory:1", "no-service-word",
                          "urn:x:service:Bad/Name:1"};
    info->scpdUrls = {"cds.xml", "odd.xml", "bad.xml"};
    boost::shared_ptr<cdd::CDDeviceIcon> icon(new cdd::CDDeviceIcon());
    icon->url = "icons/sm.png";
    icon->mimetype = "image/png";
    info->icons.push_back(icon);
    {
        cdd::DeviceInfoList* list = cdd::DeviceInfoList::GetInstance();
        std::lock_guard<std::mutex> lock(list->GetMutex());
        list->Add(info);
    }
    struct Case {
        std::string url;
        int found;
        std::string file;
        std::string mime;
    };
    // A URL matches by its tail, so leading folders are ignored, but a ".." in it refuses the
    // match. The file comes from the registered folder and not from the request: desc.xml leads to
    // DeviceDescription.xml.
    const std::vector<Case> cases = {
        {"desc.xml", 1, "/DeviceDescription.xml", ""},
        {"scpd/cds.xml", 1, "/ContentDirectory_1.xml", ""},
        {"any/icons/sm.png", 1, "/icons/sm.png", "image/png"},  // missing file: 404 later
        {"x/../icons/sm.png", 0, "", ""},
        {"odd.xml", 0, "", ""},
        {"bad.xml", 0, "", ""},
        {"nothing", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string file, mime, ua, udn;
        EXPECT_EQ(c.found, cdd::GetDeviceDescDetails(c.url, file, mime, ua, udn));
        if (c.found == 1) {
            EXPECT_EQ(folder.Path() + c.file, file);
            EXPECT_EQ(c.mime, mime);
            EXPECT_EQ("UA", ua);
            EXPECT_EQ("uuid:s", udn);
        }
    }
    {
        cdd::DeviceInfoList* list = cdd::DeviceInfoList::GetInstance();
        std::lock_guard<std::mutex> lock(list->GetMutex());
        // info is the same object that the list holds, so this takes effect there. The device
        // stays listed, yet the URL that was found above no longer is.
        info->started = false;
    }
    std::string file, mime, ua, udn;
    EXPECT_EQ(0, cdd::GetDeviceDescDetails("desc.xml", file, mime, ua, udn));
    cdd::DeviceInfoList::Terminate();
}

}  // namespace
