// A screen open in a real host follows saves made through another server of the
// same PostgreSQL database, without a refresh.
#include "HostProcess.h"
#include "ScaleOutFixture.h"

using namespace scaleout;

namespace {
// The whole answer of a kept save. Tests compare entire objects, so "data" must be present as an
// explicit null and an extra key also fails.
QJsonObject Ok()
{
    return {{"ok", true}, {"data", QJsonValue()}};
}
} // namespace

TEST_F(TwoServersTest, AnOpenScreenShowsSavesMadeThroughTheOtherServer)
{
    // Saved before the host starts, so its first load already holds one record and the later step
    // from 1 to 2 needs a live update.
    ASSERT_EQ(SaveThrough(*ClientTwo, {Insert(Record("0000000001", "Avaria"))}), Ok());
    HostProcess host;
    ASSERT_TRUE(host.Start(One.Address())) << host.Output().toStdString();
    ASSERT_EQ(host.List()["records"].toInt(), 1);

    const QJsonArray second = Record("0000000002", "Recusa");
    ASSERT_EQ(SaveThrough(*ClientTwo, {Insert(second)}), Ok());
    const qint64 inserted = host.WaitFor([](const QJsonObject& l) { return l["records"].toInt() == 2; });
    EXPECT_GE(inserted, 0) << host.Output().toStdString();
    ASSERT_EQ(SaveThrough(*ClientTwo, {Update(second, With(second, 1, "Recusa do cliente"))}), Ok());
    host.WaitFor([](const QJsonObject& l) { return l["recno"].toInt() == 1; }); // the user's record stays current
    ASSERT_EQ(SaveThrough(*ClientTwo, {Delete(Record("0000000001", "Avaria"))}), Ok());
    // The update leaves the count at 2, so it is checked here by name: once the first record is
    // deleted, the renamed one must be current.
    const qint64 deleted = host.WaitFor([](const QJsonObject& l) {
        return l["records"].toInt() == 1 && l["current"]["NMMOTIVODEV"].toString() == "Recusa do cliente";
    });
    EXPECT_GE(deleted, 0) << host.Output().toStdString();
    // Each time starts after its save was answered; the second excludes the wait before the
    // delete.
    std::fprintf(stderr, "# shown after %lld ms (insert), %lld ms (update and delete)\n",
                 static_cast<long long>(inserted), static_cast<long long>(deleted));
}
