// The dispatcher's report on a reply left queued, with record members that
// the driver's own replies never set: only a host-side test can put them
// there, by reaching into the queue.
#include "modbus_ascii_slave.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The report as the host's format defines it: "%1,%2,%3," filled by three
// decimal QString::arg calls, then the record's text.
QString expectedReport(int length, const FRAME_PRO &record)
{
    return QString::fromLatin1("%1,%2,%3,")
               .arg(static_cast<qlonglong>(length), 0, 10, QLatin1Char(' '))
               .arg(static_cast<qlonglong>(record.frameInt6), 0, 10, QLatin1Char(' '))
               .arg(static_cast<qlonglong>(record.frameInt7), 0, 10, QLatin1Char(' '))
        + record.frameText;
}

}  // namespace

TEST(DispatcherInfoText, ReportsTheQueuedRecordsMembers)
{
    const struct {
        int32_t int6;
        int32_t int7;
        const char *text;
    } cases[] = {
        {0, 0, ""},
        {-5, 123456, "abc"},
        {INT_MIN, INT_MAX, "%1 stays as it is"},
        {7, -1, "\xc3\xa4"},
        {1000000000, -1000000000, ",,"},
    };
    FakeHost host;
    host.configure();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        FRAME_PRO queued;
        queued.frameInt6 = c.int6;
        queued.frameInt7 = c.int7;
        queued.frameText = QString::fromUtf8(c.text);
        for (const std::string &frame :
             {std::string(":010300000001FB\r\n"), std::string("x"), std::string()}) {
            driver.sendFrameList.clear();
            driver.sendFrameList.append(queued);
            QString info = QString::fromLatin1("stale");
            host.dealOnly(frame, &info);
            EXPECT_EQ(info, expectedReport(static_cast<int>(frame.size()), queued));
        }
    }
    EXPECT_EQ(expectedReport(17, FRAME_PRO()), QString::fromLatin1("17,0,0,"));
}

TEST(DispatcherInfoText, ReportsOnlyTheFirstQueuedRecord)
{
    FakeHost host;
    host.configure();
    FRAME_PRO first;
    first.frameInt6 = 1;
    FRAME_PRO second;
    second.frameInt6 = 2;
    driver.sendFrameList.append(first);
    driver.sendFrameList.append(second);
    QString info;
    EXPECT_EQ(host.dealOnly(":010300000001FB\r\n", &info), 6);
    EXPECT_EQ(info, QString::fromLatin1("17,1,0,"));
    EXPECT_EQ(driver.sendFrameList.size(), 1);
}
