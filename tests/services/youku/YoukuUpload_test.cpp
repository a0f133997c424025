// The Youku client's sliced upload against an open API and upload server on
// loopback that hands out slices of its own size: the file arrives whole,
// each slice with its offset and CRC, progress ends at 100 and never passes
// it, and each failure reaches the delegate once and ends the sequence.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QUrlQuery>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

using test::FakeAnswer;

// Built on the first call and never deleted, so every fixture in this process shares one
// application.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "youku_upload_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Records every delegate call. progressAtSuccess stores how many progress reports came before
// onSuccess, so a test can tell whether any report followed the success.
class Recorder : public YoukuUploaderDelegate {
  public:
    void onProgressUpdate(int percent) override { progress.push_back(percent); }
    void onSuccess(const QString& videoId) override {
        videoIds.push_back(videoId);
        progressAtSuccess = progress.size();
    }
    void onFailure(const QVariantMap& failure) override { failures.push_back(failure); }
    // A video id or a failure ends the sequence. waitForEnd polls this.
    bool ended() const { return !videoIds.empty() || !failures.empty(); }

    std::vector<int> progress;
    std::vector<QString> videoIds;
    size_t progressAtSuccess = 0;
    std::vector<QVariantMap> failures;
};

// Computes a zlib CRC-32 from its initial value and prints it as lowercase hex with no padding:
// 0xbeef becomes "beef", not "0000beef". The slice tests expect the client to send exactly this
// form.
std::string crcText(const std::string& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char text[32];
    std::snprintf(text, sizeof text, "%lx", crc);
    return text;
}

// Reads one parameter from a raw query string, fully decoded. A missing key gives an empty string.
std::string queryValue(const std::string& query, const char* key) {
    return QUrlQuery(QString::fromStdString(query))
        .queryItemValue(QLatin1String(key), QUrl::FullyDecoded)
        .toStdString();
}

// Builds a slice descriptor the way the fake upload server sends it: offset and length as JSON
// strings, the task id and transferred as numbers. transferred is left out when negative, as in
// the new_slice answer.
std::string sliceJson(long long task, long long offset, long long length, bool finished,
                      long long transferred = -1) {
    std::string json = "{\"slice_task_id\":" + std::to_string(task) + ",\"offset\":\"" +
                       std::to_string(offset) + "\",\"length\":\"" + std::to_string(length) +
                       "\",\"finished\":" + (finished ? "true" : "false");
    if (transferred >= 0) json += ",\"transferred\":" + std::to_string(transferred);
    return json + "}";
}

class YoukuUploadTest : public ::testing::Test {
  protected:
    // The server must be up before its base address is stored. The check pause of 5 keeps the
    // repeated status polls short.
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        settings_.setString(server_.base(), "youku_api");
        settings_.setInteger(5, "youku_check_pause_ms");
        youku_.setClientID("client-id", "client-secret");
        // A few MB of bytes that are not all alike.
        std::mt19937 random(7);
        // The size is 3145728 + 12345 = 3158073 bytes, so neither slice size used below divides it
        // evenly. The fixed seed 7 gives the same bytes on every run.
        file_.resize(3 * 1024 * 1024 + 12345);
        for (char& byte : file_) byte = static_cast<char>(random());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before any upload reads it.
        std::ofstream(path_, std::ios::binary).write(file_.data(), file_.size());
        // Defaults: no instant upload, create_file answers 201, commit gives video id XNzk0, and
        // check reports status 1. Single tests override these with answer or answerOnce.
        server_.answer("/v2/uploads/create.json", created(false));
        server_.answer("/create_file", FakeAnswer::json("{}", 201));
        server_.answer("/v2/uploads/commit.json", FakeAnswer::json(R"({"video_id":"XNzk0"})"));
        server_.answer("/check", check(1));
    }

    // The upload server is named as localhost plus this server's port, so the client must resolve
    // a host name to reach the same fake. instant_upload_ok is the text "yes" or "no".
    FakeAnswer created(bool instant) const {
        // The upload server is this one, by a name that has to be resolved.
        return FakeAnswer::json(R"({"upload_token":"tok+1","upload_server_uri":"localhost:)" +
                                std::to_string(server_.port()) + R"(","instant_upload_ok":")" +
                                (instant ? "yes" : "no") + "\"}");
    }
    // The commit must echo the IP given here.
    static FakeAnswer check(int status) {
        return FakeAnswer::json(R"({"status":)" + std::to_string(status) +
                                R"(,"upload_server_ip":"127.0.0.1"})");
    }

    // The fake's slices: `sliceSize` bytes each, the last one shorter.
    void planSlices(long long sliceSize) {
        // new_slice always hands out task 11 at offset 0. Each upload_slice answer, queued once
        // and in order, hands out the next task (12, 13, ...) at the end of the slice just sent.
        // The final answer has task 0 and length 0, meaning nothing is left. With 700001 over
        // 3158073 bytes, the plan is four full slices and one of 358069 bytes at offset 2800004.
        const long long size = static_cast<long long>(file_.size());
        long long task = 11;
        server_.answer("/gupload/new_slice",
                       FakeAnswer::json(sliceJson(task, 0, sliceSize, false)));
        for (long long offset = 0; offset < size; offset += sliceSize) {
            const long long end = std::min(size, offset + sliceSize);
            plan_.push_back({offset, end - offset});
            // The length of the slice after this one: a full sliceSize unless fewer bytes remain.
            const long long next = std::min(sliceSize, size - end);
            server_.answerOnce(
                "/upload_slice",
                FakeAnswer::json(end < size ? sliceJson(++task, end, next, false, end)
                                            : sliceJson(0, 0, 0, false, end)));
        }
    }

    // By default the upload sends a username with an access token. An empty info map is replaced
    // with a title, tags and the temporary file's path.
    void upload(QVariantMap params = {{"username", "u"}, {"access_token", "at"}},
                QVariantMap info = {}) {
        if (info.isEmpty())
            info = {{"title", "T"}, {"tags", "a,b"}, {"file_name", QString::fromStdString(path_)}};
        youku_.upload(params, info, recorder_);
    }

    // After the end, spins 50 ms more so a late extra delegate call or request is recorded and
    // fails the assertions.
    void waitForEnd() {
        ASSERT_TRUE(test::spinUntil([&] { return recorder_->ended(); }));
        test::spinFor(std::chrono::milliseconds(50));
    }

    struct Slice {
        long long offset;
        long long length;
    };

    // Members are built in declaration order. The application comes first, settings_ follows dir_,
    // and youku_ follows the store it is given.
    QCoreApplication* app_ = app();
    test::FakeHttpServer server_;
    test::TempDir dir_;
    std::string path_ = (dir_ / "clip.mp4").string();
    std::string file_;
    std::vector<Slice> plan_;
    SettingsStore settings_{dir_ / "settings.ini"};
    YoukuUploader youku_{settings_};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(YoukuUploadTest, UploadsTheFileInTheServersSlicesAndCommitsAfterTheServerAssembledIt) {
    // Two status-2 checks are queued ahead of the default status 1, so the client must poll three
    // times before it commits.
    planSlices(700001);
    server_.answerOnce("/check", check(2));
    server_.answerOnce("/check", check(2));
    upload();
    waitForEnd();

    // The streamed message is only evaluated when the assertion fails, that is when failures has
    // an entry.
    ASSERT_TRUE(recorder_->failures.empty())
        << recorder_->failures[0]["desc"].toString().toStdString();
    ASSERT_EQ(recorder_->videoIds, std::vector<QString>{"XNzk0"});

    const auto create = server_.requestsTo("/v2/uploads/create.json");
    ASSERT_EQ(create.size(), 1u);
    // The create form's field names and their order are fixed. file_md5 is the lowercase hex MD5
    // of the whole file.
    EXPECT_EQ(create[0].fieldNames(),
              (std::vector<std::string>{"client_id", "access_token", "title", "tags", "file_name",
                                        "file_md5", "file_size"}));
    EXPECT_EQ(create[0].field("file_md5"),
              QCryptographicHash::hash(QByteArray::fromStdString(file_), QCryptographicHash::Md5)
                  .toHex()
                  .toStdString());
    EXPECT_EQ(create[0].field("file_size"), std::to_string(file_.size()));
    EXPECT_EQ(create[0].field("file_name"), path_);

    const auto createFile = server_.requestsTo("/create_file");
    ASSERT_EQ(createFile.size(), 1u);
    EXPECT_EQ(createFile[0].field("upload_token"), "tok+1");
    EXPECT_EQ(createFile[0].field("ext"), "mp4");
    // The client asks for slice_length 1024, yet still has to follow the server's own slice sizes.
    EXPECT_EQ(createFile[0].field("slice_length"), "1024");
    EXPECT_EQ(createFile[0].field("file_size"), std::to_string(file_.size()));

    // Every slice is the one the server asked for, with the CRC of its bytes.
    const auto slices = server_.requestsTo("/upload_slice");
    // Each body is written at its planned offset, so a missing, shifted or overlapping slice makes
    // reassembled differ from the file.
    ASSERT_EQ(slices.size(), plan_.size());
    std::string reassembled(file_.size(), '\0');
    for (size_t i = 0; i < slices.size(); ++i) {
        const auto& slice = slices[i];
        SCOPED_TRACE("slice " + std::to_string(i));
        EXPECT_EQ(slice.method, "POST");
        EXPECT_EQ(slice.header("content-type"), "multipart/form-data; boundary=*****");
        EXPECT_EQ(queryValue(slice.query, "upload_token"), "tok+1");
        // Task ids run 11, 12, ... in the order planSlices hands them out.
        EXPECT_EQ(queryValue(slice.query, "slice_task_id"), std::to_string(11 + i));
        EXPECT_EQ(queryValue(slice.query, "offset"), std::to_string(plan_[i].offset));
        EXPECT_EQ(queryValue(slice.query, "length"), std::to_string(plan_[i].length));
        ASSERT_EQ(static_cast<long long>(slice.body.size()), plan_[i].length);
        EXPECT_EQ(queryValue(slice.query, "crc"), crcText(slice.body));
        reassembled.replace(plan_[i].offset, plan_[i].length, slice.body);
    }
    EXPECT_TRUE(reassembled == file_);

    // Three polls: the two queued status-2 answers, then the default status 1.
    EXPECT_EQ(server_.requestsTo("/check").size(), 3u);
    const auto commit = server_.requestsTo("/v2/uploads/commit.json");
    ASSERT_EQ(commit.size(), 1u);
    EXPECT_EQ(commit[0].field("upload_token"), "tok+1");
    EXPECT_EQ(commit[0].field("upload_server_ip"), "127.0.0.1");
    EXPECT_EQ(commit[0].field("access_token"), youku_.access_token().toStdString());

    // Progress rises, never passes 100, and ends at 100 before the success.
    ASSERT_FALSE(recorder_->progress.empty());
    // The last report is 100. Because progressAtSuccess equals the report count, no report came
    // after onSuccess.
    EXPECT_EQ(recorder_->progress.back(), 100);
    EXPECT_EQ(recorder_->progressAtSuccess, recorder_->progress.size());
    for (size_t i = 0; i < recorder_->progress.size(); ++i) {
        EXPECT_LE(recorder_->progress[i], 100);
        if (i > 0) EXPECT_GE(recorder_->progress[i], recorder_->progress[i - 1]);
    }
}

// With instant_upload_ok "yes", the client skips create_file and all slicing. It checks once,
// commits and reports only 100.
TEST_F(YoukuUploadTest, AnInstantUploadGoesStraightToTheCheck) {
    server_.answer("/v2/uploads/create.json", created(true));
    upload();
    waitForEnd();
    ASSERT_EQ(recorder_->videoIds, std::vector<QString>{"XNzk0"});
    EXPECT_TRUE(server_.requestsTo("/create_file").empty());
    EXPECT_TRUE(server_.requestsTo("/gupload/new_slice").empty());
    EXPECT_TRUE(server_.requestsTo("/upload_slice").empty());
    EXPECT_EQ(server_.requestsTo("/check").size(), 1u);
    EXPECT_EQ(recorder_->progress, std::vector<int>{100});
}

TEST_F(YoukuUploadTest, ACrcWithZeroUpperBitsIsSentWithoutLeadingZeros) {
    // A small file whose CRC-32 is below 0x10000.
    std::string bytes(4, '\0');
    // Tries a counter's four little-endian bytes from 0 upward and stops at the first value whose
    // CRC-32 is below 0x10000, so its hex text has at most four digits.
    for (uint32_t i = 0;; ++i) {
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>(i >> (8 * b));
        if (crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), 4) < 0x10000) break;
    }
    file_ = bytes;
    // trunc replaces the large file SetUp wrote with these four bytes.
    std::ofstream(path_, std::ios::binary | std::ios::trunc).write(file_.data(), file_.size());
    // One 4-byte slice: new_slice gives task 11 at offset 0, and the one upload_slice answer ends
    // the sequence.
    planSlices(4);
    upload();
    waitForEnd();
    ASSERT_EQ(recorder_->videoIds, std::vector<QString>{"XNzk0"});
    const auto slices = server_.requestsTo("/upload_slice");
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].body, bytes);
    const std::string crc = queryValue(slices[0].query, "crc");
    EXPECT_EQ(crc, crcText(bytes));
    // At most four characters and no leading '0' shows the CRC was sent unpadded.
    EXPECT_LE(crc.size(), 4u);
    EXPECT_NE(crc.front(), '0');
}

// When desc is empty, the description only has to contain descPart. When lastPath is null, no
// request may reach the server at all.
struct FailureCase {
    const char* name;
    std::function<void(YoukuUploadTest&)> arrange;  // also starts the upload
    const char* type;
    const char* desc;  // empty: any, with `descPart` in it
    const char* descPart;
    int code;
    // The last path the client may ask for; nothing after it.
    const char* lastPath;
};

// Exposes the protected helpers to the lambdas in kFailures. Those lambdas receive the base type
// and cast down, which matches the object every parameterised test runs on.
class YoukuUploadFailureTest : public YoukuUploadTest,
                               public ::testing::WithParamInterface<FailureCase> {
  public:
    using YoukuUploadTest::planSlices;
    using YoukuUploadTest::upload;
    test::FakeHttpServer& server() { return server_; }
    YoukuUploader& youku() { return youku_; }
    SettingsStore& settings() { return settings_; }
};

const FailureCase kFailures[] = {
    {"NoPasswordNorToken",
     [](YoukuUploadTest& t) {
         // Neither a password nor an access token is given, so the client fails with 1012 before
         // any request.
         static_cast<YoukuUploadFailureTest&>(t).upload({{"username", "u"}});
     },
     "SystemException", "Necessary parameter missing", "", 1012, nullptr},
    {"MissingFile",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // A missing file fails with 12002001, also before any request.
         f.upload({{"access_token", "at"}},
                  {{"title", "T"}, {"tags", "x"}, {"file_name", "/nonexistent/clip.mp4"}});
     },
     "FileNotFoundException", "The video clip does not exist", "", 12002001, nullptr},
    {"RemoteFileAnswered200",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // create_file is expected to answer 201. A 200 is a service exception, and no slice
         // request follows.
         f.server().answer("/create_file", FakeAnswer::json("{}", 200));
         f.planSlices(1 << 20);
         f.upload();
     },
     "SystemException", "Service exception occured", "", 1002, "/create_file"},
    {"CheckStatus4",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // An instant upload goes straight to the check. Status 4 there fails the upload, so no
         // commit is sent.
         f.server().answer(
             "/v2/uploads/create.json",
             FakeAnswer::json(R"({"upload_token":"t","upload_server_uri":"localhost:)" +
                              std::to_string(f.server().port()) +
                              R"(","instant_upload_ok":"yes"})"));
         f.server().answer("/check",
                           FakeAnswer::json(R"({"status":4,"upload_server_ip":"127.0.0.1"})"));
         f.upload();
     },
     "SystemException", "Service exception occured", "", 1002, "/check"},
    {"EmptyCreateAnswer",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // An empty create body is a service exception, and nothing follows it.
         f.server().answer("/v2/uploads/create.json", FakeAnswer::json(""));
         f.upload();
     },
     "SystemException", "Service exception occured", "", 1002, "/v2/uploads/create.json"},
    {"RefusedSlice",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // The server's own error description appears inside desc, while the delegate's code is
         // 1002 rather than the server's code.
         f.server().answer("/gupload/new_slice", FakeAnswer::json(sliceJson(5, 0, 4096, false)));
         f.server().answer(
             "/upload_slice",
             FakeAnswer::json(R"({"error":{"code":120010223,"type":"UploadsException",)"
                              R"("description":"Slice crc mismatch"}})",
                              400));
         f.upload();
     },
     "SystemException", "", "Slice crc mismatch", 1002, "/upload_slice"},
    {"NoAnswerToTheCommit",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         f.planSlices(1 << 20);
         // No answer within the timeout.
         f.server().answer("/v2/uploads/commit.json", FakeAnswer::hang());
         // Shortens the timeout so the hanging commit ends quickly as a connection failure.
         f.settings().setInteger(1, "http_timeout");
         f.upload();
     },
     "ConnectException", "connect exception", "", 50002, "/v2/uploads/commit.json"},
    {"CancelMidSlice",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         f.server().answer("/gupload/new_slice", FakeAnswer::json(sliceJson(5, 0, 1 << 20, false)));
         f.server().answer("/upload_slice", FakeAnswer::hang());
         f.upload();
         // Waits until the slice request has reached the server, so cancel ends a request in
         // flight.
         ASSERT_TRUE(
             test::spinUntil([&] { return !f.server().requestsTo("/upload_slice").empty(); }));
         f.youku().cancel();
     },
     "ConnectException", "connect exception", "", 50002, "/upload_slice"},
    {"UnresolvableUploadServer",
     [](YoukuUploadTest& t) {
         auto& f = static_cast<YoukuUploadFailureTest&>(t);
         // A host in the .invalid domain never resolves. The last request is therefore the create
         // call itself, with nothing sent to an upload server.
         f.server().answer(
             "/v2/uploads/create.json",
             FakeAnswer::json(R"({"upload_token":"t","upload_server_uri":"upload.invalid"})"));
         f.upload();
     },
     "ConnectException", "connect exception", "", 50002, "/v2/uploads/create.json"},
};

TEST_P(YoukuUploadFailureTest, ReachesTheDelegateOnceAndEndsTheSequence) {
    const FailureCase& c = GetParam();
    // arrange also starts the upload.
    c.arrange(*this);
    waitForEnd();
    ASSERT_EQ(recorder_->failures.size(), 1u);
    EXPECT_TRUE(recorder_->videoIds.empty());
    const QVariantMap& failure = recorder_->failures[0];
    EXPECT_EQ(failure.value("type").toString().toStdString(), c.type);
    EXPECT_EQ(failure.value("code").toInt(), c.code);
    const std::string desc = failure.value("desc").toString().toStdString();
    // An empty desc means only the substring check applies.
    if (*c.desc)
        EXPECT_EQ(desc, c.desc);
    else
        EXPECT_NE(desc.find(c.descPart), std::string::npos) << desc;

    const auto requests = server_.requests();
    // With a lastPath, that path must be the final request and must be asked for exactly once, so
    // nothing is retried or follows the failure.
    if (!c.lastPath) {
        EXPECT_TRUE(requests.empty());
    } else {
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().path, c.lastPath);
        EXPECT_EQ(server_.requestsTo(c.lastPath).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, YoukuUploadFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo
