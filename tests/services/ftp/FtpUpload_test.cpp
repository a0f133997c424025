/*
 * Tests the C FTP upload calls against a test FtpServer that records every command it gets, and
 * against a real vsftpd when one is installed. The account, passive flag, progress and last error
 * are read and set through global calls rather than through any per-upload handle, so the fixture
 * sets the account and active mode before each test and releases the library after it. Uploads run
 * inline, or on an async thread so that progress can be polled and the upload cancelled or
 * released mid-transfer. Each check compares the stored bytes, the return code, progress, the last
 * error text and the counts of STOR, APPE and SIZE commands.
 */
#include "FtpUpload.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FtpServer.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using trevalo::test::eventually;
using trevalo::test::FtpServer;
using trevalo::test::FtpServerOptions;
using trevalo::test::TempDir;

constexpr const char* kUser = "trevalo";
constexpr const char* kPassword = "s3cret:pw";

// Makes deterministic test bytes: the seed is scrambled once, then each byte is the low byte of a
// xorshift step, so the same size and seed always give the same content and a local file can be
// recreated for comparison.
std::vector<uint8_t> pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// Reads count bytes from offset, or everything from offset to the end when count is negative; a
// file that cannot be opened gives an empty vector.
std::vector<uint8_t> readBytes(const std::filesystem::path& path, int64_t offset = 0,
                               int64_t count = -1) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const int64_t size = in.tellg();
    // An offset past the end makes count negative here, and the max below turns that into an empty
    // read.
    if (count < 0) count = size - offset;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, count)));
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Trims to what was actually read, so a short file yields a shorter vector instead of trailing
    // zeros.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Fails with the first differing offset and bytes in hex.
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& expected,
                                     const std::vector<uint8_t>& actual) {
    // The four-iterator mismatch stops at the end of the shorter range, so equal prefixes of
    // unequal length are not taken as a match; success needs both iterators at their ends.
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (diff.first == expected.end() && diff.second == actual.end())
        return ::testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(diff.first - expected.begin());
    char text[160];
    // A missing byte prints as 0x00; for example, expected {1,2,3} against actual {1,2} reports
    // sizes 3/2 with the first difference at 0x2: 0x03 vs 0x00.
    std::snprintf(text, sizeof text, "sizes %zu/%zu, first difference at 0x%zx: 0x%02x vs 0x%02x",
                  expected.size(), actual.size(), at,
                  diff.first == expected.end() ? 0u : unsigned{*diff.first},
                  diff.second == actual.end() ? 0u : unsigned{*diff.second});
    return ::testing::AssertionFailure() << text;
}

std::string lastError() {
    char text[512];
    // Copies the library's last error text into a local buffer; an empty string means no error is
    // recorded.
    ftp_last_error(text, sizeof text);
    return text;
}

// An upload on a thread of its own, as the publish flow runs it.
std::future<int> uploadInBackground(std::string url, std::string path, int tries) {
    // The lambda takes the strings by move, so they live as long as the thread, and launch::async
    // forces a real thread so the caller can poll progress while the upload runs; 30 is the same
    // timeout every test passes.
    return std::async(std::launch::async, [url = std::move(url), path = std::move(path), tries] {
        return ftp_upload(url.c_str(), path.c_str(), 30, tries);
    });
}

class FtpUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The account is set before every test because ftp_release in TearDown may drop it, and
        // tests such as the vsftpd one replace it.
        ASSERT_EQ(ftp_set_account(kUser, kPassword), 0);
        // Forces active mode as the default, so a test that turns passive mode on cannot carry it
        // into the next test.
        ftp_set_passive(0);
    }
    void TearDown() override {
        ftp_set_passive(0);
        // Ends library state after each test, so progress and errors do not leak between tests.
        ftp_release();
    }

    // Serves root_ as the FTP root under the given account; a non-positive port fails the setup
    // with the server's own error text.
    void startServer(const FtpServerOptions& options = {}, const std::string& user = kUser,
                     const std::string& password = kPassword) {
        ASSERT_GT(server_.start(root_.path().string(), user, password, options), 0)
            << server_.error();
    }
    std::string url(const std::string& name) const { return server_.urlPrefix() + name; }
    // The file the server stores for a URL made with url(name).
    std::filesystem::path remote(const std::string& name) const { return root_ / name; }

    TempDir local_{"trevalo-ftp-local"};
    TempDir root_{"trevalo-ftp-root"};
    FtpServer server_;
};

struct DeliveryCase {
    const char* name;
    size_t size;
    bool passive;
    // The command counted in the test to prove which data-connection mode was used.
    const char* dataCommand;  // how the data connection was asked for
};

void PrintTo(const DeliveryCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpDelivery : public FtpUploadTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(FtpDelivery, StoresTheFileByteForByte) {
    const DeliveryCase& c = GetParam();
    startServer();
    ftp_set_passive(c.passive ? 1 : 0);
    const std::vector<uint8_t> bytes = pattern(c.size);
    const std::string path = local_.write("movie.mp4", bytes);

    // A single try, so a pass cannot come from a retry.
    EXPECT_EQ(ftp_upload(url("movie.mp4").c_str(), path.c_str(), 30, 1), 0) << lastError();

    EXPECT_TRUE(sameBytes(bytes, readBytes(remote("movie.mp4"))));
    EXPECT_TRUE(std::filesystem::exists(remote("movie.mp4")));
    // A zero-byte file reports 0 rather than 100, since no share of it is ever sent.
    EXPECT_EQ(ftp_get_progress(), c.size > 0 ? 100 : 0);
    EXPECT_EQ(lastError(), "");
    // Exactly one STOR and no APPE: a fresh upload is stored once and never resumed.
    EXPECT_EQ(server_.count("STOR"), 1);
    EXPECT_EQ(server_.count("APPE"), 0);
    EXPECT_GE(server_.count(c.dataCommand), 1);
}

// (1 << 20) + 3 is 1048579 bytes, one MiB plus a few bytes, so a tail that does not fill a whole
// block must also arrive; the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Modes, FtpDelivery,
                         ::testing::Values(DeliveryCase{"active", (1 << 20) + 3, false, "EPRT"},
                                           DeliveryCase{"passive", (1 << 20) + 3, true, "EPSV"},
                                           DeliveryCase{"empty", 0, false, "EPRT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, CreatesMissingFolders) {
    startServer();
    const std::vector<uint8_t> bytes = pattern(5000);
    const std::string path = local_.write("a.mp4", bytes);
    // The year and month folders do not exist on the server, so the upload must create them before
    // storing the file.
    EXPECT_EQ(ftp_upload(url("2026/12/a.mp4").c_str(), path.c_str(), 30, 1), 0) << lastError();
    EXPECT_TRUE(sameBytes(bytes, readBytes(remote("2026/12/a.mp4"))));
}

struct ResumeCase {
    const char* name;
    FtpServerOptions server;
    int tries;
    int result;
    int stores;                 // STOR commands
    int appends;                // APPE commands
    bool sizeQuery;             // a SIZE command seen
    bool delivered;             // the remote file is the local file
    // -1 leaves the server without the file; any other value places a file of that many bytes
    // there before the upload.
    int64_t remoteBefore = -1;  // size of a file the server holds already
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpResume : public FtpUploadTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(FtpResume, ContinuesFromWhatTheServerHolds) {
    const ResumeCase& c = GetParam();
    if (c.remoteBefore >= 0) {
        // Seed 9 differs from the seed 7 of the local file, so a pass cannot come from matching
        // bytes the server already held.
        local_.write("before.mp4", pattern(static_cast<size_t>(c.remoteBefore), 9));
        std::filesystem::copy_file(local_ / "before.mp4", remote("movie.mp4"));
    }
    startServer(c.server);
    // 3 << 20 is 3145728 bytes, more than the 1000000 bytes after which the server drops the
    // connection in the drop cases.
    const std::vector<uint8_t> bytes = pattern(3 << 20, 7);
    const std::string path = local_.write("movie.mp4", bytes);

    EXPECT_EQ(ftp_upload(url("movie.mp4").c_str(), path.c_str(), 30, c.tries), c.result)
        << lastError();

    const std::vector<uint8_t> stored = readBytes(remote("movie.mp4"));
    if (c.delivered) {
        EXPECT_TRUE(sameBytes(bytes, stored));
        EXPECT_EQ(ftp_get_progress(), 100);
        EXPECT_EQ(lastError(), "");
    } else {
        // When not delivered, the server keeps exactly what it had read before the drop, for
        // example 1000000 bytes with one try.
        EXPECT_EQ(static_cast<int64_t>(stored.size()), c.server.dropAfter.value_or(0));
        EXPECT_NE(lastError(), "");
    }
    EXPECT_EQ(server_.count("STOR"), c.stores);
    EXPECT_EQ(server_.count("APPE"), c.appends);
    // A SIZE query is how a retry learns how much the server holds; a single try never sends one.
    EXPECT_EQ(server_.count("SIZE") > 0, c.sizeQuery);
}

INSTANTIATE_TEST_SUITE_P(
    Tries, FtpResume,
    ::testing::Values(
        ResumeCase{"one_try_is_not_resumed", {.dropAfter = 1000000}, 1, 1, 1, 0, false, false},
        ResumeCase{"appends_after_a_drop", {.dropAfter = 1000000}, 3, 0, 1, 1, true, true},
        ResumeCase{"empty_remote_is_stored_again", {.dropAfter = 0}, 3, 0, 2, 0, true, true},
        ResumeCase{
            "no_remote_file_is_stored_again", {.failFirstUpload = true}, 2, 0, 2, 0, true, true},
        // More than the local file holds: not a part of it, so it is replaced.
        ResumeCase{"larger_remote_is_replaced",
                   {.failFirstUpload = true},
                   2,
                   0,
                   2,
                   0,
                   true,
                   true,
                   4 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, ProgressResumesAtTheServersShare) {
    // Slow enough that the resumed transfer is seen running.
    const int64_t size = 8 << 20;
    // Half of the 8 MiB file is on the server when it drops, so progress at resume should already
    // be at least 50.
    const int64_t dropAfter = 4 << 20;
    startServer({.dropAfter = dropAfter, .readLimit = 8 << 20});
    const std::vector<uint8_t> bytes = pattern(size, 3);
    const std::string path = local_.write("movie.mp4", bytes);

    auto result = uploadInBackground(url("movie.mp4"), path, 3);
    // Progress is read only once APPE is seen, so it reflects the resumed transfer rather than the
    // first one.
    ASSERT_TRUE(eventually([&] { return server_.count("APPE") > 0; }));
    const int atResume = ftp_get_progress();
    std::vector<int> samples;
    while (result.wait_for(1ms) != std::future_status::ready) samples.push_back(ftp_get_progress());

    EXPECT_EQ(result.get(), 0) << lastError();
    EXPECT_GE(atResume, 50);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
    EXPECT_EQ(ftp_get_progress(), 100);
    EXPECT_TRUE(sameBytes(bytes, readBytes(remote("movie.mp4"))));
}

struct CancelCase {
    const char* name;
    bool serverSilent;  // stopped (SIGSTOP) before the cancel
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpCancel : public FtpUploadTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(FtpCancel, EndsWithZeroBeforeTheWholeFile) {
    startServer({.readLimit = 1 << 20});
    // Far more than the socket buffers hold: the cancel comes mid-transfer.
    const int64_t size = int64_t{64} << 20;
    const std::string path = (local_ / "movie.mp4").string();
    {
        // ftruncate extends an empty file to the full size without writing any data, so no 64 MiB
        // buffer is needed.
        const trevalo::test::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_EQ(ftruncate(fd.get(), size), 0);
    }
    auto result = uploadInBackground(url("movie.mp4"), path, 3);
    ASSERT_TRUE(eventually([] { return ftp_get_progress() > 0; }));
    if (GetParam().serverSilent) {
        // SIGSTOP freezes the server, so the upload blocks in a send that cannot finish, and the
        // cancel has to end a stalled transfer.
        ASSERT_EQ(kill(server_.pid(), SIGSTOP), 0);
        // Once the socket buffers are full no further read is asked for.
        int before = -1;
        // Each call sleeps 300 ms; exchange stores the new reading and returns the old one, so the
        // wait ends once two readings 300 ms apart are equal, meaning progress has stopped.
        eventually([&] {
            const int now = ftp_get_progress();
            std::this_thread::sleep_for(300ms);
            return std::exchange(before, now) == now;
        });
    }

    ftp_cancel_upload();
    // Sixty seconds is far above the 30 passed as the timeout, so an upload that ends within this
    // wait was ended by the cancel rather than by that timeout.
    const bool ended = result.wait_for(60s) == std::future_status::ready;
    // The server is resumed before the assert, so a failed wait does not leave a stopped process
    // behind for teardown.
    if (GetParam().serverSilent) kill(server_.pid(), SIGCONT);
    ASSERT_TRUE(ended);

    // A cancel ends with 0, not with the failure code, and the cause is only in the error text.
    EXPECT_EQ(result.get(), 0);
    EXPECT_LT(ftp_get_progress(), 100);
    EXPECT_EQ(lastError(), "upload cancelled");
    EXPECT_EQ(server_.count("SIZE"), 0) << "a cancelled upload is not tried again";
    std::error_code ec;
    // With the error code form, a missing remote file gives size -1 once cast, which is still
    // below 64 MiB, so both a partial and an absent file pass.
    EXPECT_LT(static_cast<int64_t>(std::filesystem::file_size(remote("movie.mp4"), ec)), size);
}

INSTANTIATE_TEST_SUITE_P(Server, FtpCancel,
                         ::testing::Values(CancelCase{"reading", false},
                                           CancelCase{"silent", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, ReleaseWaitsForTheRunningUpload) {
    startServer({.readLimit = 2 << 20});
    const std::vector<uint8_t> bytes = pattern(3 << 20, 5);
    const std::string path = local_.write("movie.mp4", bytes);
    auto result = uploadInBackground(url("movie.mp4"), path, 1);
    // ftp_release is called only after the transfer has started, so it meets a running upload.
    ASSERT_TRUE(eventually([] { return ftp_get_progress() > 0; }));

    ftp_release();

    // The transfer had ended (the server confirmed the whole file) before
    // libcurl's global state went.
    EXPECT_TRUE(sameBytes(bytes, readBytes(remote("movie.mp4"))));
    EXPECT_EQ(result.get(), 0) << lastError();
}

struct RefusalCase {
    const char* name;
    bool url;
    // The empty string is passed as a null path rather than as a folder path.
    const char* path;  // "" none; relative to the local folder
    int tries;
    int result;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRefusal : public FtpUploadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FtpRefusal, SendsNothing) {
    const RefusalCase& c = GetParam();
    startServer();
    local_.write("movie.mp4", pattern(1000));
    // A folder with a file's name, to check that only a regular file is taken for upload.
    std::filesystem::create_directory(local_ / "folder.mp4");
    const std::string remoteUrl = url("movie.mp4");
    const std::string path = (local_ / c.path).string();

    EXPECT_EQ(ftp_upload(c.url ? remoteUrl.c_str() : nullptr, *c.path ? path.c_str() : nullptr, 30,
                         c.tries),
              c.result);

    EXPECT_NE(lastError(), "");
    EXPECT_EQ(ftp_get_progress(), 0);
    // No command at all reached the server, so every refusal comes before any connection is made.
    EXPECT_TRUE(server_.commands().empty());
    EXPECT_FALSE(std::filesystem::exists(remote("movie.mp4")));
}

INSTANTIATE_TEST_SUITE_P(Arguments, FtpRefusal,
                         ::testing::Values(RefusalCase{"no_try", true, "movie.mp4", 0, 1},
                                           RefusalCase{"negative_tries", true, "movie.mp4", -2, 1},
                                           RefusalCase{"no_address", false, "movie.mp4", 1, -1},
                                           RefusalCase{"no_path", true, "", 1, -1},
                                           RefusalCase{"no_such_file", true, "absent.mp4", 1, -2},
                                           RefusalCase{"a_folder", true, "folder.mp4", 1, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, AccountTextsUpTo67CharactersAreKeptWhole) {
    const std::string user(30, 'u');
    const std::string password67(36, 'p');  // 30 + ":" + 36 = 67
    startServer({}, user, password67);
    const std::string path = local_.write("a.mp4", pattern(2000));

    // A null name or password is refused on its own.
    EXPECT_EQ(ftp_set_account(nullptr, "pw"), -1);
    EXPECT_EQ(ftp_set_account("name", nullptr), -1);
    ASSERT_EQ(ftp_set_account(user.c_str(), password67.c_str()), 0);
    // One character more is refused and leaves the account as it was.
    EXPECT_EQ(ftp_set_account(user.c_str(), (password67 + "x").c_str()), -1);
    EXPECT_NE(lastError().find("67"), std::string::npos) << lastError();

    EXPECT_EQ(ftp_upload(url("a.mp4").c_str(), path.c_str(), 30, 1), 0) << lastError();
    // One PASS shows the login succeeded on the first attempt with the earlier, accepted account.
    EXPECT_EQ(server_.count("PASS"), 1);
    EXPECT_TRUE(std::filesystem::exists(remote("a.mp4")));
}

TEST_F(FtpUploadTest, WrongPasswordFailsWithTheServersReason) {
    startServer({}, kUser, "other");
    const std::string path = local_.write("a.mp4", pattern(2000));
    // Both tries fail to log in, so the result is 1 and the error carries the last try's number
    // together with the server's reply.
    EXPECT_EQ(ftp_upload(url("a.mp4").c_str(), path.c_str(), 30, 2), 1);
    EXPECT_NE(lastError().find("try 2 of 2"), std::string::npos) << lastError();
    EXPECT_NE(lastError().find("Login"), std::string::npos) << lastError();
}

TEST_F(FtpUploadTest, ResumesBeyondTwoGibibytes) {
    // The server already holds all but the tail; only the tail is sent.
    const int64_t held = (int64_t{1} << 31) + 4096;
    const std::vector<uint8_t> tail = pattern((1 << 20) + 5, 11);
    const int64_t size = held + static_cast<int64_t>(tail.size());
    const std::string path = (local_ / "long.mp4").string();
    {
        const trevalo::test::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        // Only the tail is written, at offset held; the bytes before it read as zeros, matching
        // the remote file, which is extended to held bytes of zeros below.
        ASSERT_EQ(pwrite(fd.get(), tail.data(), tail.size(), held),
                  static_cast<ssize_t>(tail.size()));
        const trevalo::test::Fd remoteFd(
            open(remote("long.mp4").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_EQ(ftruncate(remoteFd.get(), held), 0);
    }
    // The first try is refused before any byte; the second asks the size.
    startServer({.failFirstUpload = true});

    auto result = uploadInBackground(url("long.mp4"), path, 2);
    ASSERT_TRUE(eventually([&] { return server_.count("APPE") > 0; }));
    const int atResume = ftp_get_progress();
    EXPECT_EQ(result.get(), 0) << lastError();

    // held * 100 / size is 99.95 for 2147487744 of 2148536325 bytes, so progress at resume must be
    // at least 99.
    EXPECT_GE(atResume, static_cast<int>(static_cast<double>(held) * 100.0 / size));
    EXPECT_EQ(ftp_get_progress(), 100);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(remote("long.mp4"))), size);
    EXPECT_TRUE(sameBytes(tail, readBytes(remote("long.mp4"), held)));
    // A single APPE: only the tail after the 2 GiB mark is sent.
    EXPECT_EQ(server_.count("APPE"), 1);
}

// A real FTP daemon: vsftpd as the user running the test, anonymous uploads
// into a folder of its root, on a loopback port of its own.
class VsftpdServer {
  public:
    // dir holds the config, the served root, an empty folder for vsftpd and the logs.
    explicit VsftpdServer(const std::filesystem::path& dir) : dir_(dir) {}
    ~VsftpdServer() {
        if (pid_ > 0) {
            // Stops the daemon and waits up to 5 s for it, so no server outlives the test; a pid
            // of -1 means it never started or was already reaped.
            kill(pid_, SIGTERM);
            trevalo::test::waitForChild(pid_, 5s);
        }
    }

    // The port, or 0 with `why` set.
    int start(std::string& why) {
        // Uploads go into root/up, which everyone may write, while root itself is left without
        // write access for anyone.
        std::filesystem::create_directories(dir_ / "root/up");
        std::filesystem::create_directories(dir_ / "empty");
        std::filesystem::permissions(dir_ / "root/up", std::filesystem::perms::all);
        std::filesystem::permissions(
            dir_ / "root",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        // A free port can be taken by another process between freePort closing its socket and
        // vsftpd binding it, so up to 5 ports are tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = freePort();
            if (port <= 0) break;
            const std::string conf = (dir_ / "vsftpd.conf").string();
            {
                std::ofstream out(conf, std::ios::trunc);
                out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                    << "listen_port=" << port << "\n"
                    << "background=NO\nrun_as_launching_user=YES\n"
                    << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                    << "anon_root=" << (dir_ / "root").string() << "\n"
                    << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                    << "anon_other_write_enable=YES\nanon_umask=022\n"
                    << "connect_from_port_20=NO\nport_enable=YES\npasv_enable=YES\n"
                    << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                    << "secure_chroot_dir=" << (dir_ / "empty").string() << "\n"
                    << "xferlog_enable=NO\nsyslog_enable=NO\n"
                    << "vsftpd_log_file=" << (dir_ / "vsftpd.log").string() << "\n";
            }
            const std::string log = (dir_ / "daemon.log").string();
            pid_ =
                trevalo::test::spawnLogged({"/usr/sbin/vsftpd", conf}, {"PATH=/usr/bin:/bin"}, log);
            if (pid_ < 0) break;
            // Waits up to 20 s for the port to accept or the daemon to exit; an exit means the
            // start failed even if the port answered.
            if (eventually([&] { return accepts(port) || exited(); }, 20s) && !exited())
                return port;
            // The daemon's log becomes the reason; the next attempt overwrites it if it also
            // fails.
            why = trevalo::test::readText(log);
        }
        if (why.empty()) why = "vsftpd did not start";
        return 0;
    }

  private:
    // Binds port 0 on loopback and reads back the port the kernel chose; the socket closes on
    // return, leaving the port free but not reserved. Returns 0 on failure.
    static int freePort() {
        const trevalo::test::Fd fd(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return 0;
        return ntohs(addr.sin_port);
    }
    // A successful connect shows vsftpd is listening on the port.
    static bool accepts(int port) {
        const trevalo::test::Fd fd(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool exited() {
        int status = 0;
        // Reaps the child without blocking and clears pid_, so the destructor does not signal a
        // pid that is already gone.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ < 0;
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

TEST_F(FtpUploadTest, VsftpdTakesUploadsInBothModes) {
    // Skips rather than fails on machines without vsftpd.
    if (access("/usr/sbin/vsftpd", X_OK) != 0) GTEST_SKIP() << "vsftpd is not installed";
    TempDir dir("trevalo-vsftpd");
    VsftpdServer vsftpd(dir.path());
    std::string why;
    const int port = vsftpd.start(why);
    ASSERT_GT(port, 0) << why;
    const std::string prefix = "ftp://127.0.0.1:" + std::to_string(port) + "/up/";
    // The served account is anonymous, so the name is fixed and the password is not checked.
    ASSERT_EQ(ftp_set_account("anonymous", "trevalo@example.com"), 0);
    const std::vector<uint8_t> bytes = pattern((2 << 20) + 17, 13);
    const std::string path = local_.write("movie.mp4", bytes);
    const std::filesystem::path stored = dir.path() / "root/up/movie.mp4";

    for (const int passive : {0, 1}) {
        ftp_set_passive(passive);
        // The file is removed before each mode, so the passive check cannot pass on the file left
        // by the active upload.
        std::filesystem::remove(stored);
        EXPECT_EQ(ftp_upload((prefix + "movie.mp4").c_str(), path.c_str(), 30, 1), 0)
            << "passive " << passive << ": " << lastError();
        EXPECT_TRUE(sameBytes(bytes, readBytes(stored))) << "passive " << passive;
    }
}

}  // namespace
