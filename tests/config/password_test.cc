#include "config/password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

namespace {

// Puts `fd` on standard input for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::string Drain(int fd) {
  std::string out;
  char buf[256];
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return out;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct Answer {
  std::string value, error, written;
};

// GetPassword with standard input on a pipe holding `input` (closed after
// it) and the prompt going to a second pipe.
Answer FromPipe(const std::string& input, int calls_before = 0) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::thread writer([&] {
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
  });
  Answer a;
  {
    StdinFrom redirect(in[0]);
    for (int i = 0; i < calls_before; ++i) GetPassword("", out[1]);
    Result<std::string> r = GetPassword("Enter x pass phrase: ", out[1]);
    a = {r.value, r.error.text(), Drain(out[0])};
  }
  writer.join();
  close(in[0]);
  close(out[0]);
  close(out[1]);
  return a;
}

TEST(GetPassword, FromPipe) {
  Answer a = FromPipe("  two words \r\nnext line\n");
  EXPECT_EQ(a.value, "two words");  // a whole line, trimmed
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.written, "Enter x pass phrase: \n");

  // The buffer's read-ahead is dropped: a second call sees end of input.
  a = FromPipe("first\nsecond\n", 1);
  EXPECT_EQ(a.value, "");
  EXPECT_EQ(a.error, "EOF");

  a = FromPipe("last line");
  EXPECT_EQ(a.value, "last line");
  EXPECT_EQ(a.error, "EOF");
  EXPECT_EQ(a.written, "Enter x pass phrase: \n");

  const std::string longline(10000, 'k');  // longer than the 4096-byte buffer
  EXPECT_EQ(FromPipe(longline + "\nrest").value, longline);
}

TEST(GetPassword, NullDeviceFailsAfterOneLineFeed) {
  int null = open("/dev/null", O_RDONLY);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Result<std::string> r;
  {
    StdinFrom redirect(null);
    r = GetPassword("", out[1]);
  }
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(Drain(out[0]), "\n");
  close(null);
  close(out[0]);
  close(out[1]);
}

// A pseudo-terminal: the prompt runs on a thread; the test types once echo
// is off, as a user would.
class TerminalPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(out_), 0);
    redirect_ = std::make_unique<StdinFrom>(slave_);
  }
  void TearDown() override {
    redirect_.reset();
    for (int fd : {master_, slave_, out_[0], out_[1]}) close(fd);
  }
  bool Echo() {
    termios t;
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void WaitEchoOff() {
    for (int i = 0; i < 500 && Echo(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(Echo());
  }
  Answer Ask(const std::string& typed) {
    std::promise<Result<std::string>> done;
    std::thread prompt([&] { done.set_value(GetPassword("P: ", out_[1])); });
    WaitEchoOff();
    (void)!write(master_, typed.data(), typed.size());
    prompt.join();
    Result<std::string> r = done.get_future().get();
    return {r.value, r.error.text(), Drain(out_[0])};
  }
  int master_ = -1, slave_ = -1, out_[2] = {-1, -1};
  std::unique_ptr<StdinFrom> redirect_;
};

TEST_F(TerminalPrompt, OneWordWithoutEcho) {
  ASSERT_TRUE(Echo());
  Answer a = Ask(" \t s3cret  \n");
  EXPECT_EQ(a.value, "s3cret");
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.written, "P: \n");
  EXPECT_EQ(Drain(master_).find("s3cret"), std::string::npos);  // nothing echoed
  EXPECT_TRUE(Echo());                                          // mode restored
}

TEST_F(TerminalPrompt, WordRules) {
  // A second word fails after the first; its line's rest is the next answer.
  Answer a = Ask("one two\n");
  EXPECT_EQ(a.value, "one");
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(a.written, "P: \n");
  Result<std::string> next = GetPassword("", out_[1]);
  EXPECT_EQ(next.value, "wo");
  EXPECT_EQ(Drain(out_[0]), "\n");

  a = Ask("   \n");  // an empty line
  EXPECT_EQ(a.value, "");
  EXPECT_FALSE(a.error.empty());

  a = Ask("p\xC2\xA0\n");  // a no-break space is a blank, not part of the word
  EXPECT_EQ(a.value, "p");
  EXPECT_EQ(a.error, "");
  EXPECT_TRUE(Echo());
}

TEST_F(TerminalPrompt, InterruptRestoresTerminal) {
  std::promise<Result<std::string>> done;
  std::thread prompt([&] { done.set_value(GetPassword("P: ", out_[1])); });
  WaitEchoOff();
  pthread_kill(prompt.native_handle(), SIGINT);
  prompt.join();
  Result<std::string> r = done.get_future().get();
  EXPECT_EQ(r.error.text(), "Interrupted");
  EXPECT_EQ(Drain(out_[0]), "P: \n");
  EXPECT_TRUE(Echo());
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // the handler is gone again
}

}  // namespace
