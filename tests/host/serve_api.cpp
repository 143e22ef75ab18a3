// `tamsel serve`'s interface over HTTP, against the command's own output:
// the catalogue, renders byte for byte, each status and message, the upload
// limit, concurrent requests, the address it listens on and how it stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using fixtures::Image;
using fixtures::Rgba;

// Runs the built `tamsel` command both as a server and as a plain command, and requires the two to
// agree. ServeProcess starts the server and learns its port from the ready line. ServeApiTest
// shares one such server and one folder among its tests, sends requests with httplib, and gets
// most expected bytes and messages by running the command in that folder. rawExchange and
// listeningAddresses go below HTTP, for a request left unfinished and for the sockets the system
// reports. ServeProcessTest starts processes of its own, because its tests end them or give them
// other options.
extern char** environ;

namespace {

// The port of "tamsel: serving on http://HOST:PORT/", or 0 for another line.
int portOfReadyLine(const std::string& line, const std::string& host) {
  const std::string prefix = "tamsel: serving on http://" + host + ":";
  if (!line.starts_with(prefix) || !line.ends_with("/")) return 0;
  // The prefix ends in a colon and the line in a slash, so the two cannot overlap and this length
  // is never negative.
  const auto digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digits);
}

// `tamsel serve ARGUMENTS`, started and waited for until it prints its
// ready line; killed when the test has not stopped it.
class ServeProcess {
public:
  ServeProcess(const std::vector<std::string>& arguments, const fs::path& errFile) {
    std::vector<std::string> all{TAMSEL_COMMAND, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // argv points into the strings of all, so all must be complete before this and stay unchanged
    // until the spawn.
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept its own writing end open, a command that died early would give no end of
    // file, and the loop below would wait out its timeout.
    close(out[1]);
    // posix_spawn returns the error number itself. The constructor throws, so the destructor will
    // not run and the pipe has to be closed here.
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the command");
    }
    // The first line, or nothing when the command ends first.
    char c = 0;
    // The 30 seconds apply to each byte, not to the whole line. A timeout or an early end leaves
    // readyLine_ short and port_ at 0, which tests assert against.
    pollfd wait{out[0], POLLIN, 0};
    while (poll(&wait, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') readyLine_ += c;
    close(out[0]);
    port_ = portOfReadyLine(readyLine_, "127.0.0.1");
    if (port_ == 0) port_ = portOfReadyLine(readyLine_, "0.0.0.0");
  }
  ~ServeProcess() {
    if (pid_ > 0) stop(SIGKILL);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& readyLine() const { return readyLine_; }
  int port() const { return port_; }

  // Sends `signal` and waits: the exit status, or -1 for an end by a signal.
  int stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Zero tells the destructor that nothing is left to kill, since the system may reuse the
    // number. It also means one stop per process: kill with pid 0 would signal the test's own
    // process group.
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t pid_ = 0;
  std::string readyLine_;
  int port_ = 0;
};

// The local addresses of the TCP sockets that listen on `port`, as
// /proc/net/tcp and tcp6 write them ("0100007F" is 127.0.0.1).
std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  char wanted[8];
  // /proc writes the port as four uppercase hex digits: 8080 is looked up as 1F90.
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      // State 0A is a listening socket; connections on the same port have other states and are
      // passed over.
      if (state == "0A" && local.substr(colon + 1) == wanted) addresses.push_back(local.substr(0, colon));
    }
  }
  return addresses;
}

// What the server answers to `request`, sent as it stands on a socket of
// its own (the client is not given the chance to send more).
std::string rawExchange(int port, const std::string& request) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(socket, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    pollfd wait{socket, POLLIN, 0};
    // Reads until the server closes the connection or is silent for 10 seconds, so the answer is
    // returned even when the connection stays open.
    for (ssize_t got; poll(&wait, 1, 10000) > 0 && (got = recv(socket, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(socket);
  return answer;
}

// An opaque cross on a clear ground, with room around it for the effects.
Image crossImage() {
  Image image(48, 40);
  image.fill(8, 18, 32, 6, {200, 40, 40, 255});
  image.fill(21, 8, 6, 24, {40, 90, 200, 255});
  return image;
}

// The members are static because one server serves the whole suite: a test must leave it running
// and should not rely on files that another test wrote.
class ServeApiTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    suiteFolder_ = fs::temp_directory_path() / ("tamsel-serve-api-" + std::to_string(getpid()));
    fs::create_directories(suiteFolder_);
    fixtures::writeRgba8(suiteFolder_ / "in.png", crossImage());
    // Port 0 lets the system pick a free one, read back from the ready line. The 64K is the 65536
    // that the upload test counts against. The folder must exist by now, as the server's standard
    // error is opened in it.
    server_ = new ServeProcess({"--port", "0", "--max-upload", "64K", "--threads", "4", "--effect-threads", "3"},
                               suiteFolder_ / "serve.err");
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(suiteFolder_);
  }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60);
    client.set_url_encode(false);  // targets are written encoded
    return client;
  }
  static std::string input() { return fixtures::readText(suiteFolder_ / "in.png"); }

  fixtures::ProgramRun tamsel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    return fixtures::runProgram(arguments, suiteFolder_);
  }
  // What `tamsel apply` writes for these arguments after the file names.
  std::string applied(const std::string& filter, const std::vector<std::string>& arguments) {
    // File names are relative to suiteFolder_, where the command runs. All calls share out.png, so
    // they may not overlap, and the bytes are read before the next call.
    std::vector<std::string> all{"apply", filter, "in.png", "out.png"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto run = tamsel(all);
    EXPECT_EQ(run.status, 0) << run.err;
    return fixtures::readText(suiteFolder_ / "out.png");
  }
  // The command's message for a failure, as the server words it.
  std::string messageOf(const std::vector<std::string>& arguments, int status) {
    const auto run = tamsel(arguments);
    EXPECT_EQ(run.status, status) << run.err;
    // Only the first line is the message; without a line break find gives npos and the whole text
    // is kept. The prefix removed below is 8 characters long.
    std::string message = run.err.substr(0, run.err.find('\n'));
    if (message.starts_with("tamsel: ")) message = message.substr(8);
    return message;
  }

  static inline fs::path suiteFolder_;
  static inline ServeProcess* server_ = nullptr;
};

// httpStatus is the status of the HTTP response, status the exit status of the command, carried in
// the JSON body. A failed ASSERT ends only this helper: without a result the other checks are
// skipped, but the calling test goes on.
void expectError(const httplib::Result& result, int httpStatus, int status, const std::string& message) {
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, httpStatus) << result->body;
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  const auto body = nlohmann::json::parse(result->body);
  EXPECT_EQ(body.at("status"), status) << result->body;
  EXPECT_EQ(body.at("error"), message) << result->body;
}

TEST_F(ServeApiTest, PrintsItsAddressAndListensOnLoopbackOnly) {
  ASSERT_GT(portOfReadyLine(server_->readyLine(), "127.0.0.1"), 0) << server_->readyLine();
  // Equality with a list of one rules out a wildcard or IPv6 socket beside the loopback one.
  EXPECT_EQ(listeningAddresses(server_->port()), std::vector<std::string>{"0100007F"});
}

TEST_F(ServeApiTest, ListsAndDescribesAsTheCommandDoes) {
  auto http = client();
  const auto list = http.Get("/api/filters");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(list->body, tamsel({"list", "--json"}).out);
  for (const char* name : {"shadow", "PCOuterGlowEffectFilter", "Inner-Glow"}) {
    const auto description = http.Get(std::string("/api/filters/") + name);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->status, 200);
    EXPECT_EQ(description->body, tamsel({"describe", name, "--json"}).out) << name;
  }
}

TEST_F(ServeApiTest, RendersTheBytesThatApplyWrites) {
  struct Case {
    std::string filter, query;
    std::vector<std::string> arguments;
  };
  // In a query + is a space, %2F a slash and %25 a percent sign, so the outer-glow case means
  // rgba(0 128 255 / 50%). In the path the + of shadow+outer-glow stays a plus.
  const Case cases[] = {
      {"shadow", "", {}},
      {"shadow",
       "inputAngle=300deg&inputColor=%23ff8000c0&inputBlur=6&extend=auto",
       {"inputAngle=300deg", "inputColor=#ff8000c0", "inputBlur=6", "--extend", "auto"}},
      {"outer-glow", "inputColor=rgba(0+128+255+%2F+50%25)", {"inputColor=rgba(0 128 255 / 50%)"}},
      {"glass", "path=bitmap&resolution=2", {"--path", "bitmap", "--resolution", "2"}},
      {"shine", "inputHideOriginal=true&path=bitmap", {"inputHideOriginal=true", "--path", "bitmap"}},
      // The last setting of a key wins, as on the command line.
      {"shadow+outer-glow",
       "inputBlur=2&shadow.inputBlur=9&outer-glow.inputSize=5",
       {"inputBlur=2", "shadow.inputBlur=9", "outer-glow.inputSize=5"}},
  };
  auto http = client();
  for (const auto& [filter, query, arguments] : cases) {
    const auto result = http.Post("/api/apply/" + filter + "?" + query, input(), "image/png");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << filter << "?" << query << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print two PNG files.
    EXPECT_TRUE(result->body == applied(filter, arguments)) << filter << "?" << query;
  }
}

TEST_F(ServeApiTest, AnswersFailuresWithTheCommandsStatusesAndMessages) {
  const std::string png = input();
  std::string damaged = png;
  damaged.resize(png.size() / 2);
  fixtures::writeText(suiteFolder_ / "half.png", damaged);
  struct Case {
    std::string target, body;
    int httpStatus, status;
    std::string message;
  };
  // Usage errors give 400 with status 2, an unreadable image 400 with 1, and settings that cannot
  // be rendered 422 with 3. The texts for the path value and for the body are written out; the
  // others are what the command prints for the same arguments.
  const Case cases[] = {
      {"/api/apply/shaddow", png, 400, 2, messageOf({"apply", "shaddow", "in.png", "out.png"}, 2)},
      {"/api/apply/shadow?inputBlur=soft", png, 400, 2,
       messageOf({"apply", "shadow", "in.png", "out.png", "inputBlur=soft"}, 2)},
      {"/api/apply/shadow?inputBlurr=3", png, 400, 2,
       messageOf({"apply", "shadow", "in.png", "out.png", "inputBlurr=3"}, 2)},
      {"/api/apply/shadow?resolution=2", png, 400, 2,
       messageOf({"apply", "shadow", "in.png", "out.png", "--resolution", "2"}, 2)},
      {"/api/apply/shadow?path=sideways", png, 400, 2, "path expects image or bitmap, not 'sideways'"},
      {"/api/apply/shadow?inputBlur=1e9&inputOffset=1e9", png, 422, 3,
       messageOf({"apply", "shadow", "in.png", "out.png", "inputBlur=1e9", "inputOffset=1e9"}, 3)},
      {"/api/apply/shadow", "GIF89a, not an image of ours", 400, 1, "'request body' is not a PNG file"},
      {"/api/apply/shadow", "", 400, 1, "'request body' is not a PNG file"},
  };
  auto http = client();
  for (const auto& [target, body, httpStatus, status, message] : cases) {
    SCOPED_TRACE(target);
    expectError(http.Post(target, body, "image/png"), httpStatus, status, message);
  }

  // A damaged PNG: the command's message, naming the body instead of the file.
  auto message = messageOf({"apply", "shadow", "half.png", "out.png"}, 1);
  // Only the name differs, and 8 is the length of half.png. If the message did not contain it,
  // replace would throw.
  message.replace(message.find("half.png"), 8, "request body");
  expectError(http.Post("/api/apply/shadow", damaged, "image/png"), 400, 1, message);

  expectError(http.Get("/api/filters/shaddow"), 400, 2, messageOf({"describe", "shaddow"}, 2));
  expectError(http.Get("/nowhere"), 404, 2, "no such page: GET /nowhere");
  // A known path with the wrong method is answered like an unknown one, with 404 and not 405.
  expectError(http.Get("/api/apply/shadow"), 404, 2, "no such page: GET /api/apply/shadow");
}

TEST_F(ServeApiTest, RefusesABodyOverTheLimitBeforeReadingIt) {
  const std::string limit = "the request body is larger than the upload limit of 65536 bytes (see --max-upload)";
  // Only the headers are sent: the answer comes all the same.
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    // The announced length is one byte over the limit, and no byte of the body follows. With
    // Expect, the refusal must come first: a 100 Continue before it would fail the check on the
    // status line.
    const auto answer = rawExchange(server_->port(), "POST /api/apply/shadow HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                         std::string(expect) + "Content-Length: 65537\r\n\r\n");
    SCOPED_TRACE(expect);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ(body.at("status"), 2);
    EXPECT_EQ(body.at("error"), limit);
  }
  // At the limit the body is read: this one is no image.
  expectError(client().Post("/api/apply/shadow", std::string(65536, 'x'), "image/png"), 400, 1,
              "'request body' is not a PNG file");
}

TEST_F(ServeApiTest, ServesTwentyRequestsAtOnceEachWithItsOwnAnswer) {
  constexpr int kRequests = 20;
  std::vector<std::string> expected;
  // Worked out one after another before the burst, because applied writes to a single out.png. The
  // offset differs in each request, so an answer handed to the wrong one can be noticed.
  for (int i = 0; i < kRequests; ++i)
    expected.push_back(applied("shadow", {"inputOffset=" + std::to_string(i), "inputBlur=" + std::to_string(i % 5)}));
  const std::string png = input();
  // Declared after png: these futures wait for their threads when destroyed, so on an early return
  // png outlives the threads that read it.
  std::vector<std::future<httplib::Result>> answers;
  // i is captured by value, as the loop goes on while the threads run. launch::async gives each
  // request its own thread, so twenty meet a server started with --threads 4.
  for (int i = 0; i < kRequests; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      const auto target = "/api/apply/shadow?inputOffset=" + std::to_string(i) + "&inputBlur=" + std::to_string(i % 5);
      // On a loaded two-core machine about one burst in forty has a
      // connection closed before its answer; a client tries such a request
      // again, and the answer it then gets must be the right one.
      auto result = client().Post(target, png, "image/png");
      // Only a failed read is retried, and once; other errors reach the assertion below.
      if (!result && result.error() == httplib::Error::Read) result = client().Post(target, png, "image/png");
      return result;
    }));
  for (int i = 0; i < kRequests; ++i) {
    const auto result = answers[i].get();
    ASSERT_TRUE(result) << i << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200) << i;
    EXPECT_TRUE(result->body == expected[i]) << "request " << i;
  }
}

TEST_F(ServeApiTest, ServesThePageAndTheSampleFromTheCommand) {
  auto http = client();
  const auto page = http.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
  for (const char* file : {"/app.js", "/style.css"}) {
    const auto result = http.Get(file);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << file;
    EXPECT_FALSE(result->body.empty()) << file;
  }
  // The demo's sample, as `tamsel demo` writes it.
  ASSERT_EQ(tamsel({"demo", "demo"}).status, 0);
  const auto sample = http.Get("/sample.png");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(sample->body == fixtures::readText(suiteFolder_ / "demo" / "sample.png"));
}

class ServeProcessTest : public TemporaryFolderTest {};

TEST_F(ServeProcessTest, StopsCleanlyOnSigintAndSigterm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ServeProcess server({"--port", "0"}, file("err"));
    ASSERT_GT(server.port(), 0) << server.readyLine();
    httplib::Client client("127.0.0.1", server.port());
    const auto list = client.Get("/api/filters");
    ASSERT_TRUE(list);
    // Exit status 0 shows that the signal was handled; a process ended by it would give -1.
    EXPECT_EQ(server.stop(signal), 0) << strsignal(signal);
    // stop has waited for the process to end, so the file is complete. It is truncated at each
    // start, so the second round sees its own line alone.
    EXPECT_EQ(fixtures::readText(file("err")), "tamsel: stopped\n");
  }
}

TEST_F(ServeProcessTest, AnotherHostIsServedWithAWarning) {
  ServeProcess server({"--port", "0", "--host", "0.0.0.0"}, file("err"));
  ASSERT_GT(portOfReadyLine(server.readyLine(), "0.0.0.0"), 0) << server.readyLine();
  EXPECT_EQ(listeningAddresses(server.port()), std::vector<std::string>{"00000000"});
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(fixtures::readText(file("err"))
                .find("tamsel: warning: serving on 0.0.0.0, beyond this machine: the page "
                      "has no authentication"),
            std::string::npos);
}

TEST_F(ServeProcessTest, RefusesBadOptionsAsUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--max-upload", "0"}, {"--max-upload", "lots"}, {"--effect-threads", "0"}, {"--effect-threads", "257"},
      {"--threads", "0"},    {"--port", "70000"},      {"--memory-limit", "x"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> all{TAMSEL_COMMAND, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto run = fixtures::runProgram(all, folder());
    EXPECT_EQ(run.status, 2) << arguments[0] << " " << arguments[1] << ": " << run.err;
    // Empty output means no ready line: the options were refused before the server announced
    // itself.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
