// The memory image on disk: its exact format, the refusal of every kind of
// damaged or truncated file without touching the panel's memory, and saving
// by temporary file and rename.
#include "memory_image.h"
#include "state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

// Offset of the first LB byte. The 20 bytes are an 8-byte signature and three 4-byte numbers: the
// format at offset 8, the LB size at 12 and the LW size at 16.
constexpr int HEADER = 20;
// 20 + 60,001 + 120,002 + 20 = 180,043 bytes. The last 20 are the checksum behind the areas.
constexpr int FILE_SIZE = HEADER + MemoryImage::LB_SIZE + MemoryImage::LW_SIZE + 20;

// LB and LW with a different value at nearly every address, so that a byte
// put in the wrong place is seen.
struct Areas {
    // Exactly as long as the panel's areas, because encode and decode get bare pointers without a
    // length. A new vector is all zero.
    std::vector<unsigned char> lb = std::vector<unsigned char>(MemoryImage::LB_SIZE);
    std::vector<unsigned char> lw = std::vector<unsigned char>(MemoryImage::LW_SIZE);

    static Areas pattern()
    {
        Areas a;
        // LB gets only 0 and 1, as 1 0 0 1 0 0 and so on.
        for (size_t i = 0; i < a.lb.size(); ++i)
            a.lb[i] = static_cast<unsigned char>(i % 3 == 0 ? 1 : 0);
        // The i / 256 term keeps the LW pattern from repeating every 256 bytes: lw[0] is 0 but
        // lw[256] is 1, since 1792 + 1 = 1793 = 7 * 256 + 1.
        for (size_t i = 0; i < a.lw.size(); ++i)
            a.lw[i] = static_cast<unsigned char>((i * 7 + i / 256) & 0xFF);
        return a;
    }
    // A uniform background that differs from the pattern, so that a byte written, or left
    // unwritten, by mistake shows up.
    static Areas filled(unsigned char value)
    {
        Areas a;
        std::fill(a.lb.begin(), a.lb.end(), value);
        std::fill(a.lw.begin(), a.lw.end(), value);
        return a;
    }
};

QByteArray encoded(const Areas &a) { return stateFile::encode(a.lb.data(), a.lw.data()); }

TEST(StateFileFormat, HeaderAndSizeAreFixed)
{
    const QByteArray bytes = encoded(Areas::pattern());
    ASSERT_EQ(bytes.size(), FILE_SIZE);
    // Numbers are stored low byte first: 0x61 + 0xEA * 256 = 60,001, and 0xC2 + 0xD4 * 256 + 0x01
    // * 65,536 = 120,002. Written out by hand rather than computed, so that a change of either
    // size or of the byte order fails here.
    const unsigned char header[HEADER] = {'M',  'A',  'S',  'S',  'T',  'A',
                                          'T',  'E',  0x01, 0x00, 0x00, 0x00,  // format 1
                                          0x61, 0xEA, 0x00, 0x00,              // 60,001
                                          0xC2, 0xD4, 0x01, 0x00};             // 120,002
    EXPECT_EQ(bytes.left(HEADER), QByteArray(reinterpret_cast<const char *>(header), HEADER));
    // The areas follow byte for byte, LB first.
    const Areas a = Areas::pattern();
    // The length 6 is given because the text holds zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(bytes.mid(HEADER, 6), QByteArray("\x01\x00\x00\x01\x00\x00", 6));
    // lw[1] is 7, a value LB never holds, so an LW area starting one byte early or late is
    // noticed.
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(HEADER + MemoryImage::LB_SIZE + 1)), a.lw[1]);
}

TEST(StateFileFormat, DecodeGivesBackWhatWasEncoded)
{
    const Areas original = Areas::pattern();
    // 0xAA occurs nowhere in the LB pattern, so an LB byte that decode fails to write cannot pass
    // for a decoded one.
    Areas decoded = Areas::filled(0xAA);
    QString error;
    ASSERT_TRUE(stateFile::decode(encoded(original), decoded.lb.data(), decoded.lw.data(), &error))
        << error.toStdString();
    EXPECT_TRUE(decoded.lb == original.lb);
    EXPECT_TRUE(decoded.lw == original.lw);
}

struct Damage {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char *name;
    // Changes a valid encoded image in place, so each case differs from a good file only in what
    // it does here.
    std::function<void(QByteArray &)> apply;
    // Only a part of the expected message, but enough to show that the file was refused for the
    // right reason and not by some other check.
    const char *errorMentions;
};

void setByte(QByteArray &bytes, int at, unsigned char value)
{
    bytes[at] = static_cast<char>(value);
}

class StateFileRefusal : public ::testing::TestWithParam<Damage> {};

// Decode must finish its checks before it writes to either area. The target is filled with 0x5C
// beforehand, so even a partial copy made before the refusal would be seen.
TEST_P(StateFileRefusal, RefusesTheFileAndLeavesTheAreasAlone)
{
    QByteArray bytes = encoded(Areas::pattern());
    GetParam().apply(bytes);
    Areas target = Areas::filled(0x5C);
    QString error;
    EXPECT_FALSE(stateFile::decode(bytes, target.lb.data(), target.lw.data(), &error));
    EXPECT_TRUE(error.contains(QString::fromLatin1(GetParam().errorMentions)))
        << error.toStdString();
    EXPECT_TRUE(target.lb == Areas::filled(0x5C).lb);
    EXPECT_TRUE(target.lw == Areas::filled(0x5C).lw);
}

// The kind of message depends on more than length. Five bytes of the right signature are
// "truncated", while a 9-byte text, also shorter than the header, is "not a state file"; so the
// signature is compared as far as the bytes go. A changed size is named by its value: byte 18 set
// to 2 turns 0x0001D4C2 into 0x0002D4C2, which is 185,538.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileRefusal,
    ::testing::Values(
        Damage{"empty", [](QByteArray &b) { b.clear(); }, "empty"},
        Damage{"header_cut", [](QByteArray &b) { b.truncate(HEADER - 1); }, "truncated"},
        Damage{"magic_cut", [](QByteArray &b) { b.truncate(5); }, "truncated"},
        Damage{"short_other_file", [](QByteArray &b) { b = QByteArray("LW 3 = 3\n"); },
               "not a state file"},
        Damage{"last_byte_missing", [](QByteArray &b) { b.chop(1); }, "truncated"},
        Damage{"areas_cut_short", [](QByteArray &b) { b.truncate(HEADER + 1000); }, "truncated"},
        Damage{"extra_byte", [](QByteArray &b) { b.append('\0'); }, "extra bytes"},
        Damage{"other_magic", [](QByteArray &b) { setByte(b, 0, 'X'); }, "not a state file"},
        Damage{"other_version", [](QByteArray &b) { setByte(b, 8, 2); }, "format 2"},
        Damage{"other_lb_size", [](QByteArray &b) { setByte(b, 12, 0x60); }, "LB of 60000"},
        Damage{"other_lw_size", [](QByteArray &b) { setByte(b, 18, 0x02); }, "LW of 185538"},
        Damage{"lb_byte_changed", [](QByteArray &b) { setByte(b, HEADER + 5, 7); }, "damaged"},
        Damage{"last_lw_byte_changed",
               [](QByteArray &b) {
                   // Offset 180,022, the last byte before the checksum: the check must reach the
                   // very end of LW. The XOR guarantees a changed byte whatever value was there.
                   const int at = HEADER + MemoryImage::LB_SIZE + MemoryImage::LW_SIZE - 1;
                   setByte(b, at, static_cast<unsigned char>(b.at(at) ^ 0x01));
               },
               "damaged"},
        Damage{"checksum_changed",
               [](QByteArray &b) {
                   setByte(b, b.size() - 1, static_cast<unsigned char>(b.at(b.size() - 1) ^ 0x80));
               },
               "damaged"},
        Damage{"text_file",
               [](QByteArray &b) { b = QByteArray("LW 0 = 1\nLW 1 = 2\nLW 2 = 3\nLB 0 = 1\n"); },
               "not a state file"}),
    [](const ::testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

class StateFileOnDisk : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const char *name) const { return folder.filePath(QString::fromLatin1(name)); }

    static void fill(MemoryImage &image, const Areas &a)
    {
        std::copy(a.lb.begin(), a.lb.end(), image.lb());
        std::copy(a.lw.begin(), a.lw.end(), image.lw());
    }

    static bool holds(const MemoryImage &image, const Areas &a)
    {
        return std::equal(a.lb.begin(), a.lb.end(), image.lb())
            && std::equal(a.lw.begin(), a.lw.end(), image.lw());
    }

    // Gives an empty array when the file cannot be opened, which never equals an encoded image, so
    // the comparison fails as it should.
    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Hidden files are included so that a leftover temporary file would be seen even if its name
    // began with a dot. Folders are not listed.
    QStringList entries() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Each test gets a fixture object and so a folder of its own, deleted with its contents when
    // the fixture is destroyed.
    QTemporaryDir folder;
};

// A first start has no file yet, so load answers Missing rather than Refused and the new image
// stays all zero.
TEST_F(StateFileOnDisk, MissingFileIsNotAnError)
{
    MemoryImage image;
    QString error;
    EXPECT_EQ(stateFile::load(path("none.state"), image, &error), stateFile::Missing);
    EXPECT_TRUE(holds(image, Areas::filled(0)));
}

TEST_F(StateFileOnDisk, SavedImageLoadsIntoAnotherPanel)
{
    MemoryImage first;
    fill(first, Areas::pattern());
    QString error;
    ASSERT_TRUE(stateFile::save(path("panel.state"), first, &error)) << error.toStdString();
    // Nothing but the final name may remain: the temporary file has been renamed, not copied.
    EXPECT_EQ(entries(), QStringList() << QStringLiteral("panel.state"));

    MemoryImage second;
    ASSERT_EQ(stateFile::load(path("panel.state"), second, &error), stateFile::Loaded)
        << error.toStdString();
    EXPECT_TRUE(holds(second, Areas::pattern()));
}

TEST_F(StateFileOnDisk, SaveReplacesAnEarlierImageWithoutLeavingATemporaryFile)
{
    MemoryImage image;
    fill(image, Areas::filled(1));
    QString error;
    ASSERT_TRUE(stateFile::save(path("panel.state"), image, &error));
    fill(image, Areas::pattern());
    ASSERT_TRUE(stateFile::save(path("panel.state"), image, &error)) << error.toStdString();

    EXPECT_EQ(entries(), QStringList() << QStringLiteral("panel.state"));
    EXPECT_EQ(contents(path("panel.state")), encoded(Areas::pattern()));
}

// A save that fails half-way (here: the file size limit, as a full disk
// would) leaves the earlier image whole.
TEST_F(StateFileOnDisk, FailedSaveLeavesTheEarlierImageWhole)
{
    MemoryImage image;
    fill(image, Areas::filled(1));
    QString error;
    ASSERT_TRUE(stateFile::save(path("panel.state"), image, &error));

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that save can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
    // raise it again.
    struct rlimit small = saved;
    // 90,021 bytes: the header and LB fit, and the write breaks off inside LW.
    small.rlim_cur = FILE_SIZE / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fill(image, Areas::pattern());
    // The result is kept and judged only after the limit and the signal handler are restored,
    // since both apply to the whole process, including whatever the test program itself writes to
    // a file.
    const bool savedOk = stateFile::save(path("panel.state"), image, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(savedOk);
    EXPECT_TRUE(error.contains(QStringLiteral("cannot write"))) << error.toStdString();
    EXPECT_EQ(contents(path("panel.state")), encoded(Areas::filled(1)));
    // The half-written temporary file must be gone as well.
    EXPECT_EQ(entries(), QStringList() << QStringLiteral("panel.state"));
}

TEST_F(StateFileOnDisk, DamagedFileIsRefusedAndLeftAsItIs)
{
    QByteArray damaged = encoded(Areas::pattern());
    // Takes away the 20 checksum bytes and the last 80 bytes of LW.
    damaged.chop(100);
    {
        // The inner block closes the file, and so flushes Qt's write buffer, before load reads it.
        QFile f(path("panel.state"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(damaged), damaged.size());
    }
    MemoryImage image;
    fill(image, Areas::filled(3));
    QString error;
    EXPECT_EQ(stateFile::load(path("panel.state"), image, &error), stateFile::Refused);
    EXPECT_TRUE(error.contains(QStringLiteral("truncated"))) << error.toStdString();
    EXPECT_TRUE(holds(image, Areas::filled(3)));
    // Load must not delete, rename or repair what it refuses.
    EXPECT_EQ(contents(path("panel.state")), damaged);
}

TEST_F(StateFileOnDisk, FolderInPlaceOfTheFileIsRefused)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("panel.state")));
    MemoryImage image;
    QString error;
    EXPECT_EQ(stateFile::load(path("panel.state"), image, &error), stateFile::Refused);
    EXPECT_FALSE(error.isEmpty());
}

// A FIFO would block the open for reading until a writer came.
TEST_F(StateFileOnDisk, FifoInPlaceOfTheFileIsRefusedWithoutOpeningIt)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("panel.state")).constData(), 0600), 0);
    MemoryImage image;
    QString error;
    EXPECT_EQ(stateFile::load(path("panel.state"), image, &error), stateFile::Refused);
    EXPECT_EQ(error, QStringLiteral("it is a FIFO, not a regular file"));
}

TEST_F(StateFileOnDisk, WritableCheckLeavesNothingBehind)
{
    QString error;
    // The state file does not exist yet, and must not exist afterwards either: a check that
    // succeeds may not create it.
    EXPECT_TRUE(stateFile::checkWritable(path("panel.state"), &error)) << error.toStdString();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(stateFile::checkWritable(path("no/such/folder/panel.state"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no/such/folder does not exist")))
        << error.toStdString();
}

// Only the temporaries of this state file whose process is gone are
// removed: a running process's save, and files that merely look alike, stay.
TEST_F(StateFileOnDisk, StaleTemporariesOfGoneProcessesAreRemoved)
{
    const QString own = stateFile::temporaryPath(path("panel.state"), ::getpid());
    // The largest 32-bit process number, far above what Linux hands out, so no running process can
    // have it.
    const QString gone = stateFile::temporaryPath(path("panel.state"), 2147483647);
    // The near misses are a temporary name without a number, one with letters after the digits,
    // another suffix, and another state file's temporary with the same dead process number.
    const struct {
        QString name;
        bool removed;
    } files[] = {
        {QStringLiteral("panel.state"), false},
        {QFileInfo(gone).fileName(), true},
        {QFileInfo(own).fileName(), false},
        {QStringLiteral("panel.state.tmp-"), false},
        {QStringLiteral("panel.state.tmp-12ab"), false},
        {QStringLiteral("panel.state.backup"), false},
        {QStringLiteral("other.state.tmp-2147483647"), false},
    };
    QStringList kept;
    for (const auto &file : files) {
        QFile f(folder.filePath(file.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (!file.removed)
            kept << file.name;
    }
    // The removed files are returned as full paths, not as bare names.
    EXPECT_EQ(stateFile::removeStaleTemporaries(path("panel.state")), QStringList() << gone);
    // The folder listing comes sorted by name, so the expected names must be sorted too.
    kept.sort();
    EXPECT_EQ(entries(), kept);
}

TEST_F(StateFileOnDisk, SaveIntoAMissingFolderFailsWithTheReason)
{
    MemoryImage image;
    QString error;
    EXPECT_FALSE(stateFile::save(path("no/such/folder/panel.state"), image, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no/such/folder"))) << error.toStdString();
    EXPECT_TRUE(entries().isEmpty());
}

}  // namespace
