// What the tamsel command does to the files it writes: an output and its
// snapshot replaced together or not at all, targets that are not regular
// files left alone, symbolic links written through, temporary files gone
// after a signal; and the command's version and unknown commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/Status.h"

// Apart from one test that drives PendingFile directly, the tests here run the tamsel command as a
// child process and compare its status, its messages and the folder's listing with what was there
// before. OutputFileTest holds the shared helpers, and two fixtures built on it repeat a test over
// a table of targets or signals. StartedCommand starts the command without waiting, so that a
// signal can reach it while it is blocked; it takes its variables from environ, declared here. A
// test takes its listing after the setup and before the run, or the comparison would blame the
// command for the setup's files.
extern char** environ;

namespace fs = std::filesystem;
using fixtures::Image;
using fixtures::Rgba;

namespace {

// Opaque, so that premultiplying and going back leaves it exactly as it is and tests can compare
// for equality.
constexpr Rgba kContent{60, 90, 160, 255};
// Plain text and not a PNG, so a file that was left alone cannot be mistaken for one that was
// written.
constexpr const char* kEarlier = "the earlier result";

// The block covers columns 8 to 23 and rows 12 to 23 and leaves a transparent margin in which an
// effect can show.
Image contentImage() {
  Image image(32, 32);
  image.fill(8, 12, 16, 12, kContent);
  return image;
}

// The variables of this process less TAMSEL_BUNDLE, so that the command
// finds the bundle beside itself.
std::vector<std::string> environmentWithoutBundle() {
  std::vector<std::string> variables;
  // The array ends with a null pointer. The 14 characters compared include the equals sign, so a
  // variable whose name merely begins with TAMSEL_BUNDLE is kept.
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "TAMSEL_BUNDLE=", 14) != 0) variables.emplace_back(*variable);
  return variables;
}

class OutputFileTest : public TemporaryFolderTest {
protected:
  // Runs the command to its end in the test's folder, so file names in arguments and messages can
  // be relative. The program goes in front as the first argument.
  fixtures::ProgramRun tamsel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    return fixtures::runProgram(arguments, folder(), {{"TAMSEL_BUNDLE", std::nullopt}});
  }

  // The names in `under` (the test's folder by default): what a run left.
  std::set<std::string> entries(const std::string& under = "") const {
    // Directory iteration has no fixed order; a set makes two listings comparable. Only one level
    // is listed, so what lies in a subfolder needs a call of its own.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(file(under))) names.insert(entry.path().filename().string());
    return names;
  }
  // Hidden names: temporary files.
  std::size_t temporaries(const std::string& under = "") const {
    std::size_t count = 0;
    // Counts on temporary names starting with a dot. Should PendingFile name them otherwise, the
    // checks for zero would pass without testing anything, while SignalTest, which waits for two,
    // would fail.
    for (const auto& name : entries(under)) count += name.starts_with('.');
    return count;
  }

  // Returns the image as well, so that a test can compare a file with the exact input.
  Image writeInput(const std::string& name) {
    const auto image = contentImage();
    fixtures::writeRgba8(file(name), image);
    return image;
  }
};

bool isPng(const fs::path& path) { return fixtures::readText(path).starts_with("\x89PNG"); }

// ---- an output and its snapshot, together ----

TEST_F(OutputFileTest, SnapshotAndOutputAreWrittenTogether) {
  const auto input = writeInput("in.png");
  fixtures::writeText(file("out.png"), kEarlier);
  fixtures::writeText(file("snap.png"), kEarlier);
  const auto run = tamsel({"apply", "shadow", "in.png", "out.png", "--path", "bitmap", "--snapshot", "snap.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The snapshot is the bitmap as it was handed over; the output has the
  // shadow below the content.
  EXPECT_EQ(fixtures::readRgba8(file("snap.png")), input);
  const auto output = fixtures::readRgba8(file("out.png"));
  // Inside the block, where the content covers the shadow and must come through unchanged.
  EXPECT_EQ(output.at(16, 18), kContent);
  // Row 10 lies outside the block's rows 12 to 23, so any alpha there comes from the shadow.
  EXPECT_GT(output.at(16, 10).a, 0);
  // The full listing also shows that no temporary file stayed behind.
  EXPECT_EQ(entries(), (std::set<std::string>{"in.png", "out.png", "snap.png"}));
}

// make puts the obstacle in place, and message is the whole of the error output, line end
// included.
struct UnwritableSnapshot {
  const char* name;
  std::string snapshot;
  std::function<void(const fs::path& folder)> make;
  std::string message;
};

TEST_F(OutputFileTest, AnUnwritableSnapshotLeavesTheOutputAsItWas) {
  const UnwritableSnapshot cases[] = {
      {"Folder", "somedir", [](const fs::path& folder) { fs::create_directory(folder / "somedir"); },
       "tamsel: cannot write 'somedir': Is a directory\n"},
      {"MissingFolder", "nowhere/snap.png", [](const fs::path&) {},
       "tamsel: cannot write 'nowhere/snap.png': No such file or directory\n"},
      {"NamedPipe", "pipe.png",
       [](const fs::path& folder) { ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0644), 0); },
       "tamsel: cannot write 'pipe.png': it is a named pipe, not a regular file\n"},
  };
  writeInput("in.png");
  // The rounds share one folder and their obstacles pile up, so each uses a name of its own and
  // the listing is taken afresh after make has run.
  for (const auto& snapshot : cases) {
    SCOPED_TRACE(snapshot.name);
    fixtures::writeText(file("out.png"), kEarlier);
    snapshot.make(folder());
    const auto before = entries();
    const auto run =
        tamsel({"apply", "shadow", "in.png", "out.png", "--path", "bitmap", "--snapshot", snapshot.snapshot});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, snapshot.message);
    // The output itself could have been written; it must keep its earlier text because its
    // snapshot could not be.
    EXPECT_EQ(fixtures::readText(file("out.png")), kEarlier);
    EXPECT_EQ(entries(), before);
  }
}

TEST_F(OutputFileTest, SnapshotNamingTheOutputIsAUsageError) {
  writeInput("in.png");
  fixtures::writeText(file("out.png"), kEarlier);
  // The folder has to exist for sub/../out.png to resolve at all.
  fs::create_directory(file("sub"));
  fs::create_symlink("out.png", file("link.png"));
  // A hard link is the same file under an equal name, so no resolving of paths reveals it; only
  // the identity of the file does.
  fs::create_hard_link(file("out.png"), file("hard.png"));
  // Its target new.png does not exist, so here there is no file whose identity could be compared,
  // and the link has to be followed by name.
  fs::create_symlink("new.png", file("dangling.png"));
  const std::pair<const char*, const char*> cases[] = {
      // output, snapshot
      {"out.png", "out.png"},  {"out.png", "./out.png"}, {"out.png", "sub/../out.png"}, {"out.png", "link.png"},
      {"link.png", "out.png"}, {"out.png", "hard.png"},  {"new.png", "./new.png"},      {"new.png", "dangling.png"},
  };
  const auto before = entries();
  for (const auto& [output, snapshot] : cases) {
    const auto run = tamsel({"apply", "shadow", "in.png", output, "--path", "bitmap", "--snapshot", snapshot});
    // Status 2 marks a usage error, unlike the 1 for a file that cannot be written. The message
    // repeats both names as they were typed, not as resolved.
    EXPECT_EQ(run.status, 2) << output << " " << snapshot;
    EXPECT_EQ(run.err, std::string("tamsel: --snapshot '") + snapshot + "' names the output file '" + output + "'\n");
  }
  // new.png must still be missing: the command has to refuse before it creates anything.
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(fixtures::readText(file("out.png")), kEarlier);
}

// When the last rename of a group fails, those before it are put back: the
// earlier file where there was one, nothing where there was none.
TEST_F(OutputFileTest, AGroupIsPutBackWhenALaterRenameFails) {
  using tamsel::sdk::PendingFile;
  for (const bool firstExisted : {true, false}) {
    SCOPED_TRACE(firstExisted ? "over an earlier file" : "a new file");
    // The first round leaves second.png behind as a folder. remove_all takes files and folders
    // alike and accepts a name that does not exist.
    fs::remove_all(file("first.png"));
    fs::remove_all(file("second.png"));
    if (firstExisted) fixtures::writeText(file("first.png"), kEarlier);
    {
      PendingFile first(file("first.png"));
      PendingFile second(file("second.png"));
      std::fputs("first, complete", first.stream());
      std::fputs("second, complete", second.stream());
      // A folder that appears after the check: the second rename fails.
      fs::create_directory(file("second.png"));
      try {
        // The file that can be renamed goes first and the one that fails second, so there is a
        // finished rename to undo.
        PendingFile::commitTogether({&first, &second});
        ADD_FAILURE() << "committed over a folder";
      } catch (const tamsel::sdk::Failure& failure) {
        EXPECT_EQ(failure.status(), tamsel::sdk::ExitStatus::InputOutput);
        EXPECT_EQ(failure.what(), "cannot write '" + file("second.png").string() + "': Is a directory");
      }
    }
    if (firstExisted)
      EXPECT_EQ(fixtures::readText(file("first.png")), kEarlier);
    else
      EXPECT_FALSE(fs::exists(file("first.png")));
    // Counted after the block, once both objects are gone, so that anything their destructors
    // clean up is included.
    EXPECT_EQ(temporaries(), 0u);
  }
}

// ---- targets that are not regular files ----

struct SpecialTarget {
  const char* name;
  // Makes out.png; false when this machine does not allow it.
  std::function<bool(const fs::path& folder)> make;
  fs::file_type typeOfTarget;  // out.png's file, followed through links, before and after
  // The end of the message; single runs and batches put different text in front of it.
  std::string reason;
};

void PrintTo(const SpecialTarget& target, std::ostream* out) { *out << target.name; }

bool makeSocket(const fs::path& path) {
  sockaddr_un address{};
  // sun_path is a fixed array that must also hold the terminating null, so a path of exactly its
  // size is already too long. The check is also what keeps the strcpy below within bounds; false
  // makes the test skip.
  if (path.string().size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
  // If socket() failed, its -1 makes bind fail too, and the result is false.
  const bool bound = bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // Closing the descriptor does not remove the name that bind created; the socket file stays as
  // the target.
  close(descriptor);
  return bound;
}

const SpecialTarget kSpecialTargets[] = {
    {"NamedPipe", [](const fs::path& folder) { return mkfifo((folder / "out.png").c_str(), 0644) == 0; },
     fs::file_type::fifo, "it is a named pipe, not a regular file"},
    {"Socket", [](const fs::path& folder) { return makeSocket(folder / "out.png"); }, fs::file_type::socket,
     "it is a socket, not a regular file"},
    // A node of the null device's numbers in the test's folder: were it
    // replaced, the system's own /dev/null would not be touched.
    {"CharacterDevice",
     [](const fs::path& folder) { return mknod((folder / "out.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     fs::file_type::character, "it is a character device, not a regular file"},
    {"Folder", [](const fs::path& folder) { return fs::create_directory(folder / "out.png"); },
     fs::file_type::directory, "Is a directory"},
    {"LinkToNamedPipe",
     [](const fs::path& folder) {
       // The link dangles until the next line makes the pipe. It names the pipe by its folder, so
       // it still leads there after the test has moved the link into batch.
       fs::create_symlink(folder / "pipe", folder / "out.png");
       return mkfifo((folder / "pipe").c_str(), 0644) == 0;
     },
     fs::file_type::fifo, "it is a named pipe, not a regular file"},
    {"LinkLoop",
     [](const fs::path& folder) {
       // A relative link to its own name, so it remains a loop when it is moved to another folder
       // under the same name.
       fs::create_symlink("out.png", folder / "out.png");
       return true;
     },
     fs::file_type::none, "Too many levels of symbolic links"},
};

class SpecialTargetTest : public OutputFileTest, public testing::WithParamInterface<SpecialTarget> {};

TEST_P(SpecialTargetTest, IsRefusedAndLeftAlone) {
  const auto& target = GetParam();
  writeInput("in.png");
  // Some targets depend on the machine: making a device node, for one, usually takes privileges.
  if (!target.make(folder())) GTEST_SKIP() << "cannot make " << target.name << " here";
  const auto before = entries();
  const auto typeOf = [&] {
    // The overload with an error code does not throw; for the link loop it returns
    // file_type::none, which is what the table expects.
    std::error_code error;
    return fs::status(file("out.png"), error).type();
  };
  // Confirms the setup first, so that a wrong target cannot pass for one that the command left
  // alone.
  ASSERT_EQ(typeOf(), target.typeOfTarget);

  for (const char* path : {"image", "bitmap"}) {
    const auto run = tamsel({"apply", "shine", "in.png", "out.png", "--path", path});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_EQ(run.err, "tamsel: cannot write 'out.png': " + target.reason + "\n") << path;
    EXPECT_EQ(entries(), before) << path;
    EXPECT_EQ(typeOf(), target.typeOfTarget) << path;
  }
  // A batch reports it among its files and writes the others.
  fs::create_directory(file("batch"));
  // Renaming moves the special file or the link itself and does not follow it. The name out.png is
  // then free for an ordinary input, whose batch output lands on the special file.
  fs::rename(file("out.png"), file("batch/out.png"));
  writeInput("out.png");
  writeInput("other.png");
  const auto batch = tamsel({"apply", "shine", "--out-dir", "batch", "out.png", "other.png"});
  EXPECT_EQ(batch.status, 1);
  // In a batch the message begins with the input's name, and the one failure is enough for status
  // 1 although other.png is written.
  EXPECT_EQ(batch.err, "tamsel: out.png: cannot write 'batch/out.png': " + target.reason + "\n");
  EXPECT_TRUE(isPng(file("batch/other.png")));
  EXPECT_EQ(temporaries("batch"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SpecialTargetTest, testing::ValuesIn(kSpecialTargets),
                         [](const auto& info) { return std::string(info.param.name); });

struct LinkedTarget {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
  std::string written;                                     // the file that the output lands in
};

TEST_F(OutputFileTest, SymbolicLinksAreWrittenThrough) {
  const LinkedTarget cases[] = {
      {"ToAFile", {{"out.png", "real.png"}}, "real.png"},
      {"IntoAnotherFolder", {{"out.png", "sub/real.png"}}, "sub/real.png"},
      {"Chain", {{"out.png", "middle.png"}, {"middle.png", "sub/real.png"}}, "sub/real.png"},
      {"Absolute", {{"out.png", "@/sub/real.png"}}, "sub/real.png"},
      {"Dangling", {{"out.png", "sub/new.png"}}, "sub/new.png"},
  };
  writeInput("in.png");
  for (const auto& target : cases) {
    SCOPED_TRACE(target.name);
    // Clears the former round's links and results. remove_all deletes a link itself and not what
    // it points to.
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path().filename() != "in.png") fs::remove_all(entry.path());
    fs::create_directory(file("sub"));
    fixtures::writeText(file("real.png"), kEarlier);
    fixtures::writeText(file("sub/real.png"), kEarlier);
    // A leading @ stands for the test's folder, whose path is known only at run time:
    // "@/sub/real.png" becomes that path followed by "/sub/real.png".
    for (const auto& [name, to] : target.links)
      fs::create_symlink(to.starts_with('@') ? folder().string() + to.substr(1) : to, file(name));

    const auto run = tamsel({"apply", "shine", "in.png", "out.png", "--path", "bitmap", "--snapshot", "snap.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(isPng(file(target.written)));
    // Renaming a temporary file straight onto out.png would replace the link by a regular file;
    // the link has to be resolved first.
    for (const auto& [name, to] : target.links) EXPECT_TRUE(fs::is_symlink(file(name))) << name;
    // Whichever of the two files is not the target must keep its text, which catches output sent
    // to the wrong folder.
    for (const char* other : {"real.png", "sub/real.png"})
      if (target.written != other) {
        EXPECT_EQ(fixtures::readText(file(other)), kEarlier) << other;
      }
    // Both folders are searched, since a temporary file could lie beside the link or beside the
    // file that it leads to.
    EXPECT_EQ(temporaries() + temporaries("sub"), 0u);
  }
}

// ---- signals ----

// The command started and not yet waited for, with the signals that it
// handles at their defaults whatever this process does with them; killed
// and reaped should the test leave it running.
class StartedCommand {
public:
  StartedCommand(std::vector<std::string> arguments, const fs::path& folder) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    // These pointers lead into the strings of arguments, which must not change from here until
    // posix_spawn returns. The list ends with a null, as does the one for the variables.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto variables = environmentWithoutBundle();
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // This takes effect before the program is executed, so the relative file names resolve in the
    // test's folder, and TAMSEL_COMMAND would too if it were a relative path.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t handled, none;
    // Ignored signals and the signal mask pass on to a new program. A test run started with SIGHUP
    // ignored, for example, would hand that on, and the command might never end.
    sigemptyset(&handled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &handled);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn disregards the two sets given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn returns an error number and does not set pid_ reliably on failure, so -1 is
    // stored to mean that nothing runs.
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~StartedCommand() {
    // Also guards the kill below: a pid of -1 would address every process that this one may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise stay as a zombie until the test program ends.
    waitpid(pid_, nullptr, 0);
  }
  // Two copies would each kill and reap the same process id, which the system may by then have
  // given to another process.
  StartedCommand(const StartedCommand&) = delete;
  StartedCommand& operator=(const StartedCommand&) = delete;

  bool started() const { return pid_ > 0; }
  // To be called only when started() is true and before wait(), since pid_ is -1 otherwise and
  // kill would then reach far more than the command.
  void signal(int number) const { kill(pid_, number); }
  // The wait status of its end.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the id may be reused, so it is forgotten here and the destructor leaves it
    // alone.
    pid_ = -1;
    return status;
  }

private:
  pid_t pid_ = -1;
};

// Polls until `condition` holds, for as long as the slowest machine could
// need; false when it never does.
bool eventually(const std::function<bool()>& condition) {
  // The steady clock does not jump when the system time is set.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    // Checked only after the condition has failed, so a condition that already holds returns at
    // once, without a sleep.
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct SignalCase {
  const char* name;
  int signal;
  bool batch;
};

void PrintTo(const SignalCase& signal, std::ostream* out) { *out << signal.name; }

class SignalTest : public OutputFileTest, public testing::WithParamInterface<SignalCase> {};

// The inputs are named pipes that nothing writes to: the command waits on
// them with its temporary files made, however fast the machine, until the
// signal comes.
TEST_P(SignalTest, RemovesTheTemporaryFiles) {
  const auto& signal = GetParam();
  fixtures::writeText(file("out.png"), kEarlier);
  // Opening a named pipe for reading blocks until something opens it for writing, and nothing here
  // does.
  ASSERT_EQ(mkfifo(file("slow.png").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(file("slower.png").c_str(), 0644), 0);
  writeInput("quick.png");
  fs::create_directory(file("batch"));
  const auto before = entries();

  // A batch with a worker per input: the quick one is done before the
  // signal, the other two wait.
  StartedCommand command(signal.batch ? std::vector<std::string>{"apply", "shadow", "--out-dir", "batch", "quick.png",
                                                                 "slow.png", "slower.png", "-j", "3"}
                                      : std::vector<std::string>{"apply", "shadow", "slow.png", "out.png", "--path",
                                                                 "bitmap", "--snapshot", "snap.png"},
                         folder());
  ASSERT_TRUE(command.started());
  const std::string outputs = signal.batch ? "batch" : "";
  // Two either way: the output and its snapshot, or the outputs of the two slow inputs. A batch
  // must also show quick.png, because for a moment the two could be those of the quick input and
  // of only one slow one.
  ASSERT_TRUE(eventually([&] {
    return temporaries(outputs) == 2 && (!signal.batch || entries("batch").contains("quick.png"));
  })) << "the temporary files never appeared";

  command.signal(signal.signal);
  const int status = command.wait();
  // The command has to die of the signal itself; cleaning up and then exiting with a status of its
  // own would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal.signal);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(fixtures::readText(file("out.png")), kEarlier);
  if (signal.batch) {
    // What was finished before the signal stays, and only the unfinished files go.
    EXPECT_EQ(entries("batch"), std::set<std::string>{"quick.png"});
  }
}

INSTANTIATE_TEST_SUITE_P(EverySignal, SignalTest,
                         testing::Values(SignalCase{"Terminate", SIGTERM, false},
                                         SignalCase{"Interrupt", SIGINT, false}, SignalCase{"HangUp", SIGHUP, false},
                                         SignalCase{"TerminateBatch", SIGTERM, true},
                                         SignalCase{"InterruptBatch", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- version and commands ----

TEST_F(OutputFileTest, VersionIsTheProjectsVersion) {
  for (const char* spelling : {"--version", "version"}) {
    const auto run = tamsel({spelling});
    EXPECT_EQ(run.status, 0) << spelling;
    EXPECT_EQ(run.out, "tamsel " TAMSEL_VERSION "\n") << spelling;
    EXPECT_EQ(run.err, "") << spelling;
  }
  const auto help = tamsel({"--help"});
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_NE(help.out.find("version "), std::string::npos);
}

TEST_F(OutputFileTest, UnknownCommandListsTheCommands) {
  // A longer name, a misspelling and a different case are all refused: a command must match
  // exactly.
  for (const char* name : {"foo", "apply-shadow", "lst", "Apply"}) {
    const auto run = tamsel({name, "in.png"});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err, std::string("tamsel: '") + name +
                           "' is not a command; the commands are: list, describe, apply, demo, serve, version\n");
    EXPECT_EQ(run.out, "");
  }
  // Other usage messages stay as they were.
  EXPECT_EQ(tamsel({}).err, "tamsel: A subcommand is required (see tamsel --help)\n");
}

}  // namespace
