// Which files beside a vault are its conflict copies: first by each engine's
// names, then by what the file is.
#include "FileSizeLimit.h"
#include "VaultTestSupport.h"
#include "sync/CopyMerge.h"
#include "sync/RecordKeeper.h"
#include "vault/VaultHistory.h"
#include "vault/VaultSession.h"

#include "seal/SealedVault.h"
#include "sync/ConflictCopies.h"
#include "vault/VaultFile.h"
#include "vault/VaultFormat.h"
#include "vault/VaultLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Qt::Literals::StringLiterals;
using conflictcopies::Verdict;

TEST(ConflictCopies, EachEnginesNamesAreKnown) {
    const QString longName(220, QLatin1Char('x'));
    const struct {
        QString name;
        const char* engine;
    } rows[] = {
        {u"data.sync-conflict-20261207-153012-ABCDEFG.enc"_s, "Syncthing"},
        {u"data (conflicted copy 2026-12-07 153012).enc"_s, "Nextcloud"},
        {u"data (conflicted copy Ann Smith 2026-12-08 101010).enc"_s, "Nextcloud"},
        {u"data (conflicted copy Ann _work_ 2026-12-08 101010).enc"_s, "Nextcloud"},
        {u"data_conflict-20261208-101010.enc"_s, "Nextcloud"},
        {u"data (Laptop's conflicted copy 2026-12-07).enc"_s, "Dropbox"},
        {u"data (Ann’s Laptop's conflicted copy 2026-12-07 (1)).enc"_s, "Dropbox"},
        {u"data (Ann's MacBook (2)'s conflicted copy 2026-12-08).enc"_s, "Dropbox"},
        {u"data (Ann (work)'s conflicted copy 2026-12-08 (3)).enc"_s, "Dropbox"},
        {u"data (Ann\n\x1b[2J's conflicted copy 2026-12-08).enc"_s, "Dropbox"},
        // Near misses, the vault itself and its neighbours.
        {u"data.enc"_s, ""},
        {u".data.enc.new-Ab12Cd"_s, ""},
        {u"~syncthing~data.sync-conflict-20261207-153012-ABCDEFG.enc.tmp"_s, ""},
        {u"data.sync-conflict-20261207-153012-ABCDEFG.enc.tmp"_s, ""},
        {u"data.sync-conflict-20261207-153012-ABCDEFG.enc\n"_s, ""},
        {u"data.sync-conflict-20261207-153012-ABCDEF.enc"_s, ""},
        {u"other.sync-conflict-20261207-153012-ABCDEFG.enc"_s, ""},
        {u"Data (conflicted copy 2026-12-07 153012).enc"_s, ""},
        {u"data (conflicted copy 2026-12-07).enc"_s, ""},
        {u"data (conflicted copy 2026-12-07 153012).txt"_s, ""},
        {u"data (conflicted copy Ann (work) 2026-12-08 101010).enc"_s, ""},
        {u"data_conflict-20261208-1010.enc"_s, ""},
        {u"data.enc_conflict-20261208-101010"_s, ""},
        {u"data ('s conflicted copy 2026-12-08).enc"_s, ""},
        {u"data (Ann's MacBook (2's conflicted copy 2026-12-08).enc"_s, ""},
        {u"data (Ann's conflicted copy 2026-12-08 (x)).enc"_s, ""},
        {u"data (A's conflicted copy 2026-12-08) (B's conflicted copy 2026-12-09).enc"_s, ""},
        {u"notes (Ann's conflicted copy 2026-12-08).enc"_s, ""},
        {u"data ("_s + longName + u"'s conflicted copy 2026-12-08).enc"_s, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(conflictcopies::engineOf(u"data.enc"_s, row.name), QString::fromUtf8(row.engine))
            << vaultlocation::displayName(row.name).toStdString();
}

QByteArray vault(const char* master) {
    return vaultformat::savedFile(QString::fromUtf8(master),
                                  std::vector<Entry>{{u"ann"_s, u"pw"_s, u"a.org"_s}});
}

// What is at `path` as lstat sees it, and a small regular file's bytes: a
// file left must stay as it was.
QByteArray stateOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "(nothing)";
    QByteArray state;
    for (const qint64 n :
         {qint64(st.st_ino), qint64(st.st_mode), qint64(st.st_nlink), qint64(st.st_size),
          qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_nsec)})
        state += QByteArray::number(n) + ' ';
    return S_ISREG(st.st_mode) && st.st_size < 4096 ? state + testsupport::fileBytes(path) : state;
}

// What is put under a copy's name: the bytes, or a file `target` holding
// them, linked to by the name.
enum class Plant { File, Link, HardLink, Pipe, Folder, Sparse, OtherUser };

void plant(Plant how, const QDir& dir, const QString& path, const QByteArray& bytes) {
    const QByteArray at = QFile::encodeName(path);
    const QString target = dir.filePath(u"target"_s);
    const bool linked = how == Plant::Link || how == Plant::HardLink;
    if (how != Plant::Pipe && how != Plant::Folder)
        testsupport::writeBytes(linked ? target : path, bytes);
    const int failed = how == Plant::Link        ? ::symlink(QFile::encodeName(target), at)
                       : how == Plant::HardLink  ? ::link(QFile::encodeName(target), at)
                       : how == Plant::Pipe      ? ::mkfifo(at, 0600)
                       : how == Plant::Folder    ? ::mkdir(at, 0700)
                       : how == Plant::Sparse    ? ::truncate(at, vaultfile::kMaxVaultBytes + 1)
                       : how == Plant::OtherUser ? ::chown(at, 65534, 65534)
                                                 : 0;
    ASSERT_EQ(failed, 0);
}

TEST(ConflictCopies, OnlyARegularVaultFileOfOursIsTaken) {
    sealedvault::SealKey key =
        sealedvault::deriveKey(u"m"_s, sealedvault::ParamBounds::accepted().least);
    const QByteArray key25519 = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const struct {
        const char* what;
        Plant how;
        QByteArray bytes;
        Verdict verdict;
        QString name = u"data.sync-conflict-20261207-153012-ABCDEFG.enc"_s;
    } rows[] = {
        {"a copy", Plant::File, vault("m"), Verdict::Taken},
        {"a sealed copy", Plant::File, sealedvault::seal(vault("m"), key), Verdict::Taken},
        {"an empty file", Plant::File, {}, Verdict::NotAVault},
        {"a line of junk", Plant::File, "junk\n", Verdict::NotAVault},
        {"notes", Plant::File, "To do\n- the bank\n", Verdict::NotAVault},
        {"a link to a key", Plant::Link, key25519, Verdict::Link},
        {"a link to a vault", Plant::Link, vault("m"), Verdict::Link},
        {"a pipe, not waited on", Plant::Pipe, {}, Verdict::NotAFile},
        {"a folder", Plant::Folder, {}, Verdict::NotAFile},
        // Another vault of ours under a second name: no engine's copy.
        {"a hard link", Plant::HardLink, vault("o"), Verdict::OtherNames},
        // A master line, then holes up to a byte more than a vault holds.
        {"too large", Plant::Sparse, vault("m").first(4), Verdict::TooLarge},
        {"another user's", Plant::OtherUser, vault("m"), Verdict::NotOurs},
        {"a name with a newline and ESC", Plant::File, vault("m"), Verdict::Taken,
         u"data (Ann\n\x1b[2J's conflicted copy 2026-12-08).enc"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Only root can give a file to another user.
        if (row.how == Plant::OtherUser && ::geteuid() != 0)
            continue;
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QDir dir(temp.path());
        testsupport::writeBytes(dir.filePath(u"data.enc"_s), vault("m"));
        const QString path = dir.filePath(row.name);
        ASSERT_FALSE(conflictcopies::engineOf(u"data.enc"_s, row.name).isEmpty());
        plant(row.how, dir, path, row.bytes);
        const QByteArray before = stateOf(path);

        const conflictcopies::Candidate c = conflictcopies::read(path);
        EXPECT_EQ(c.verdict, row.verdict) << c.why.toStdString();
        EXPECT_EQ(c.why.isEmpty(), c.taken());
        EXPECT_EQ(c.bytes, c.taken() ? row.bytes : QByteArray());
        EXPECT_EQ(stateOf(path), before);
        for (const QChar ch : vaultlocation::displayName(path))
            EXPECT_NE(ch.category(), QChar::Other_Control);
    }
}

// The copy is removed only while its name holds the file that was read.
TEST(ConflictCopies, ACopyIsRemovedOnlyAsItWasRead) {
    enum class Then { Nothing, Replaced, WrittenTo, LinkedTo };
    const struct {
        Then then;
        bool removed;
    } rows[] = {{Then::Nothing, true},
                {Then::Replaced, false},
                {Then::WrittenTo, false},
                {Then::LinkedTo, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.then));
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString path = temp.filePath(u"data.sync-conflict-20261207-153012-ABCDEFG.enc"_s);
        testsupport::writeBytes(path, vault("m"));
        const conflictcopies::Candidate c = conflictcopies::read(path);
        ASSERT_TRUE(c.taken()) << c.why.toStdString();
        QString name = path; // the name it is removed by
        switch (row.then) {
        case Then::Nothing:
            break;
        case Then::Replaced: // by a new file of the same bytes
            testsupport::writeBytes(path + u".new"_s, vault("m"));
            ASSERT_EQ(::rename(QFile::encodeName(path + u".new"_s), QFile::encodeName(path)), 0);
            break;
        case Then::WrittenTo:
            testsupport::writeBytes(path, vault("mm"));
            break;
        case Then::LinkedTo: // a link to it is not the file
            name += u".link"_s;
            ASSERT_EQ(::symlink(QFile::encodeName(path), QFile::encodeName(name)), 0);
            break;
        }
        const QByteArray before = stateOf(name);
        EXPECT_EQ(conflictcopies::removeIfUnchanged(name, c.identity), row.removed);
        EXPECT_EQ(stateOf(name), row.removed ? QByteArray("(nothing)") : before);
    }
}

} // namespace

// A merge of conflict copies whose save fails (a full disk) removes no copy
// and leaves the vault as it was; with room, the same merge goes through and
// the copy goes. In both forms.
TEST(ConflictCopies, AFailedSaveLeavesEveryCopy) {
    const QString master = QStringLiteral("master");
    const std::vector<Entry> mine{{QStringLiteral("me"), QStringLiteral("pw"), QString()}};
    std::vector<Entry> theirs = mine;
    theirs.push_back({QStringLiteral("there"), QString(200, QLatin1Char('x')), QString()});
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        QTemporaryDir dir;
        const QString vaultPath = dir.filePath(QStringLiteral("data.enc"));
        testsupport::writeBytes(vaultPath, vaultformat::savedFile(master, mine));
        VaultSession session(vaultPath);
        RecordKeeper keeper(dir.filePath(QStringLiteral("replicas")));
        session.keepRecordWith(&keeper);
        ASSERT_TRUE(session.open().ok());
        if (sealed) {
            ASSERT_TRUE(session.seal(master, sealedvault::ParamBounds::accepted().least).ok());
        }
        ASSERT_TRUE(session.unlock(master).ok());
        const QByteArray plainCopy = vaultformat::savedFile(master, theirs);
        const QByteArray copyBytes =
            sealed ? sealedvault::sealWithRecord(plainCopy, {}, session.key()) : plainCopy;
        const QString copy =
            dir.filePath(QStringLiteral("data.sync-conflict-20261208-101010-ABCDEFG.enc"));
        testsupport::writeBytes(copy, copyBytes);
        VaultHistory history(dir.filePath(QStringLiteral("data")),
                             vaultfile::realFilePath(vaultPath));
        const QByteArray before = testsupport::fileBytes(vaultPath);

        copymerge::Outcome o;
        {
            // Room for the backup of the vault as it is, not for the merge.
            FileSizeLimit limit(rlim_t(before.size() + 8));
            ASSERT_TRUE(limit.active());
            o = copymerge::mergeConflictCopies(session, history, keeper, master, true);
        }
        EXPECT_FALSE(o.status.ok());
        EXPECT_TRUE(o.merged.empty());
        ASSERT_EQ(o.left.size(), 1u);
        EXPECT_EQ(testsupport::fileBytes(copy), copyBytes);
        EXPECT_EQ(testsupport::fileBytes(vaultPath), before);

        o = copymerge::mergeConflictCopies(session, history, keeper, master, true);
        EXPECT_TRUE(o.status.ok()) << o.status.why.toStdString();
        EXPECT_EQ(o.merged.size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
}

// What a vault takes from the files beside it: beside a plain vault, plain
// copies under its master password; beside a sealed one, copies sealed
// under its key. Whatever else is planted there leaves the vault's bytes
// as they were and is left as it was, and none of its entries gets in.
TEST(ConflictCopies, AVaultTakesOnlyCopiesThatOpenAsItDoes) {
    const QString master = u"m"_s;
    const Entry planted{u"planted"_s, u"injected"_s, u"evil.example"_s};
    const QByteArray withPlanted = vaultformat::savedFile(
        master, std::vector<Entry>{{u"ann"_s, u"pw"_s, u"a.org"_s}, planted});
    const QByteArray attackers = vaultformat::savedFile(u"attacker"_s, std::vector<Entry>{planted});
    const sealedvault::SealKey otherKey =
        sealedvault::deriveKey(u"other"_s, sealedvault::ParamBounds::accepted().least);
    enum class Form { Plain, Sealed };
    enum class Bytes {
        WithPlanted,
        WithPlantedSealedHere,
        Attackers,
        SealedElsewhere,
        Empty,
        Junk
    };
    const struct {
        const char* what;
        Plant how;
        Bytes bytes;
        bool takenByPlain;
        bool takenBySealed;
    } rows[] = {
        {"a plain copy", Plant::File, Bytes::WithPlanted, true, false},
        {"a copy sealed under the vault's key", Plant::File, Bytes::WithPlantedSealedHere, false,
         true},
        {"another vault, plain", Plant::File, Bytes::Attackers, false, false},
        {"a copy sealed under another password", Plant::File, Bytes::SealedElsewhere, false, false},
        {"an empty file", Plant::File, Bytes::Empty, false, false},
        {"a line of junk", Plant::File, Bytes::Junk, false, false},
        {"a link to a copy", Plant::Link, Bytes::WithPlanted, false, false},
    };
    for (const Form form : {Form::Plain, Form::Sealed})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (form == Form::Sealed ? ", sealed" : ", plain"));
            QTemporaryDir temp;
            const QDir dir(temp.path());
            const QString vaultPath = dir.filePath(u"data.enc"_s);
            testsupport::writeBytes(vaultPath, vault("m"));
            VaultSession session(vaultPath);
            RecordKeeper keeper(dir.filePath(u"replicas"_s));
            session.keepRecordWith(&keeper);
            ASSERT_TRUE(session.open().ok());
            if (form == Form::Sealed) {
                ASSERT_TRUE(session.seal(master, sealedvault::ParamBounds::accepted().least).ok());
            }
            ASSERT_TRUE(session.unlock(master).ok());
            const QByteArray bytes = row.bytes == Bytes::WithPlanted ? withPlanted
                                     : row.bytes == Bytes::WithPlantedSealedHere
                                         ? sealedvault::seal(withPlanted, session.key())
                                     : row.bytes == Bytes::Attackers ? attackers
                                     : row.bytes == Bytes::SealedElsewhere
                                         ? sealedvault::seal(withPlanted, otherKey)
                                     : row.bytes == Bytes::Junk ? QByteArray("junk\n")
                                                                : QByteArray();
            const QString copy = dir.filePath(u"data.sync-conflict-20261208-101010-ABCDEFG.enc"_s);
            plant(row.how, dir, copy, bytes);
            const QByteArray before = testsupport::fileBytes(vaultPath);
            const QByteArray plantedState = stateOf(copy);
            VaultHistory history(dir.filePath(u"data"_s), vaultfile::realFilePath(vaultPath));

            const copymerge::Outcome o =
                copymerge::mergeConflictCopies(session, history, keeper, master, true);
            const bool taken = form == Form::Sealed ? row.takenBySealed : row.takenByPlain;
            EXPECT_TRUE(o.status.ok()) << o.status.why.toStdString();
            EXPECT_EQ(o.merged.size(), taken ? 1u : 0u);
            EXPECT_EQ(o.left.size(), taken ? 0u : 1u);
            QByteArray now;
            ASSERT_TRUE(session.plainNow(now).ok());
            EXPECT_EQ(now.contains(vaultformat::encodeEntryLine(planted)), taken);
            if (!taken) {
                EXPECT_EQ(testsupport::fileBytes(vaultPath), before);
                EXPECT_EQ(stateOf(copy), plantedState);
            }
        }
}
