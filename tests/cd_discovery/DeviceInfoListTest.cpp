/*
 * Checks the list that holds the registered device records: how ids are given out, how a record is
 * found by id, UDN, URL or timer, and how long records live. The list does no locking in these
 * calls that a test could lean on, so each test takes the list's mutex around them. Most tests use
 * a list of their own; the last one uses the shared instance and terminates it so that later tests
 * start empty.
 */
#include "cd_discovery/DeviceInfoList.h"

#include <mutex>

#include <gtest/gtest.h>

namespace cdd = vrx_upnp::cd_discovery;

namespace {

// Description and icon URLs contain the UDN and so differ between records, but the service URLs
// are the same in each, which lets the look-up test show which record wins.
boost::shared_ptr<cdd::DeviceInfo> Record(const std::string& udn) {
    boost::shared_ptr<cdd::DeviceInfo> info(new cdd::DeviceInfo());
    info->udn = udn;
    info->descriptionUrl = "desc/" + udn + ".xml";
    info->serviceTypes = {"type:a", "type:b"};
    info->scpdUrls = {"ContentDirectory_1.xml", "cms.xml"};
    boost::shared_ptr<cdd::CDDeviceIcon> icon(new cdd::CDDeviceIcon());
    icon->url = "icons/" + udn + ".png";
    icon->mimetype = "image/png";
    info->icons.push_back(icon);
    return info;
}

TEST(DeviceInfoListTest, IdsCountUpAndAreNotReused) {
    cdd::DeviceInfoList list;
    std::lock_guard<std::mutex> lock(list.GetMutex());
    EXPECT_EQ(1, list.Add(Record("a")));
    EXPECT_EQ(2, list.Add(Record("b")));
    // Removing the highest id shows that the next one comes from a counter: with one record left,
    // the new id is 3, not 2.
    list.RemoveDeviceInfoByHandlerID(2);
    EXPECT_FALSE(list.GetDeviceInfoByHandlerID(2));
    EXPECT_EQ(3, list.Add(Record("c")));
    EXPECT_EQ(2u, list.GetRecords().size());
}

TEST(DeviceInfoListTest, LookUps) {
    cdd::DeviceInfoList list;
    std::lock_guard<std::mutex> lock(list.GetMutex());
    list.Add(Record("a"));
    list.Add(Record("b"));
    // This record has an empty UDN and description URL, so a plain comparison with "" would find
    // it; the look-ups have to refuse empty keys.
    boost::shared_ptr<cdd::DeviceInfo> empty(new cdd::DeviceInfo());
    list.Add(empty);

    EXPECT_FALSE(list.GetDeviceInfoByHandlerID(0));
    EXPECT_EQ("b", list.GetDeviceInfoByHandlerID(2)->udn);
    EXPECT_EQ("a", list.GetDeviceInfoByUdn("a")->udn);
    EXPECT_FALSE(list.GetDeviceInfoByUdn(""));
    EXPECT_EQ("b", list.GetByDeviceDescriptionURL("desc/b.xml")->udn);
    EXPECT_FALSE(list.GetByDeviceDescriptionURL(""));

    std::string type;
    auto found = list.GetByServiceDescriptionURL("/x/ContentDirectory_1.xml", type);
    ASSERT_TRUE(found);
    // Both "a" and "b" have this URL, and the record added first is returned.
    EXPECT_EQ("a", found->udn);
    // The type is the one at the same position as the matching URL: first URL, type:a; second URL,
    // type:b.
    EXPECT_EQ("type:a", type);
    found = list.GetByServiceDescriptionURL("cms.xml", type);
    EXPECT_EQ("type:b", type);
    EXPECT_FALSE(list.GetByServiceDescriptionURL("other.xml", type));

    EXPECT_EQ("a", list.GetDeviceInfoByURL("desc/a.xml")->udn);
    EXPECT_EQ("a", list.GetDeviceInfoByURL("ContentDirectory_1.xml")->udn);

    std::string mime;
    std::string iconUrl;
    found = list.GetDeviceInfoByIconURL("/deep/icons/b.png", mime, &iconUrl);
    ASSERT_TRUE(found);
    EXPECT_EQ("b", found->udn);
    EXPECT_EQ("image/png", mime);
    // The caller gets the URL as registered, without the leading folders of the request.
    EXPECT_EQ("icons/b.png", iconUrl);

    found->aliveTimerId = 7;
    EXPECT_EQ("b", list.GetDeviceInfoByTimerId(7)->udn);
    EXPECT_FALSE(list.GetDeviceInfoByTimerId(0));
}

TEST(DeviceInfoListTest, CopySharesTheRecords) {
    cdd::DeviceInfoList list;
    cdd::DeviceInfoList copy;
    {
        std::lock_guard<std::mutex> lock(list.GetMutex());
        list.Add(Record("a"));
        // The copy is taken while the source is locked. It holds its own shared pointers, so the
        // removal that follows doesn't touch it.
        list.CopyList(copy);
        list.RemoveDeviceInfoByHandlerID(1);
    }
    ASSERT_EQ(1u, copy.GetRecords().size());
    EXPECT_EQ("a", copy.GetRecords().front()->udn);
}

TEST(DeviceInfoListTest, SingletonStartsAgainAfterTerminate) {
    cdd::DeviceInfoList* list = cdd::DeviceInfoList::GetInstance();
    {
        std::lock_guard<std::mutex> lock(list->GetMutex());
        list->Add(Record("a"));
    }
    cdd::DeviceInfoList::Terminate();
    // The instance has to be fetched again after Terminate. The lock above ends with its block, so
    // no guard still holds the list's mutex at that point.
    list = cdd::DeviceInfoList::GetInstance();
    {
        std::lock_guard<std::mutex> lock(list->GetMutex());
        EXPECT_TRUE(list->GetRecords().empty());
        // The id counter starts over together with the list.
        EXPECT_EQ(1, list->Add(Record("b")));
    }
    cdd::DeviceInfoList::Terminate();
}

}  // namespace
