// The registry shared between processes: values, torn-write safety and
// change notification.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; the child is given the same environment.
extern char** environ;

namespace {

// Starts the child without waiting and returns its process id, or -1 if it could not be started.
// The caller has to wait for it. The strings are all in place before pointers to them are taken,
// because a growing vector could move them; argv must end with a null pointer.
pid_t StartChild(std::initializer_list<std::string> arguments) {
  std::vector<std::string> args = {REGISTRY_CHILD};
  args.insert(args.end(), arguments);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, REGISTRY_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for the child and returns its exit code. A failed start, a failed wait and death by a
// signal all give -1, which no exit code can equal.
int RunChild(std::initializer_list<std::string> arguments) {
  const pid_t pid = StartChild(arguments);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads the size and then the data, and another process may write between the two calls. If the
// value grew, the second call fails and so does this function; if it shrank, the final resize
// trims the text. A false result can thus mean "try again" as well as "not there".
bool ReadText(const char* key, const char* name, std::string& text) {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG result = RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, &size);
  text.assign(size, '\0');
  if (result == ERROR_SUCCESS)
    result = RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&text[0]), &size);
  RegCloseKey(handle);
  text.resize(size);
  return result == ERROR_SUCCESS;
}

// The child's version text (see RegistryChild.cpp).
bool IsWholeVersion(const std::string& text) {
  // Builds the text again from the number it starts with, using the child's formula; the two must
  // be changed together. Version 1 is "v1:" and 100 + 7919 % 3000 = 2019 times the letter b, so a
  // part of another version changes the length or the letter.
  unsigned int n = 0;
  if (std::sscanf(text.c_str(), "v%u:", &n) != 1) return false;
  std::string expected = "v" + std::to_string(n) + ":";
  expected.append(100 + (n * 7919) % 3000, static_cast<char>('a' + n % 26));
  return text == expected;
}

TEST(RegistryProcess, ValueWrittenByAnotherProcessIsRead) {
  ASSERT_EQ(0, RunChild({"set", "Software\\Test\\Shared", "Greeting", "hello"}));
  std::string text;
  ASSERT_TRUE(ReadText("Software\\Test\\Shared", "Greeting", text));
  EXPECT_EQ("hello", text);
}

TEST(RegistryProcess, KeyOpenedEarlierSeesAnotherProcessesWrite) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Held", 0, nullptr, 0,
                                           KEY_READ, nullptr, &key, nullptr));
  // The handle was opened before this write, so the query below must look at the current contents
  // and not at a copy from the time of opening.
  ASSERT_EQ(0, RunChild({"set", "Software\\Test\\Held", "Later", "written"}));
  char text[16] = {};
  // One byte is held back so that the array stays zero-terminated; the child stores "written"
  // without a zero.
  DWORD size = sizeof text - 1;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Later", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_STREQ("written", text);
  RegCloseKey(key);
}

TEST(RegistryProcess, KilledWriterLeavesWholeValues) {
  const char* key = "Software\\Test\\Torn";
  const pid_t pid = StartChild({"loop", key, "Value"});
  ASSERT_GT(pid, 0);
  // Read while the child writes, until it has written a good number of
  // versions, then kill it in the middle of its work.
  std::string text;
  // The number of the last version read, not a count of reads. The reader may miss versions in
  // between.
  unsigned int seen = 0;
  int reads = 0;
  while (seen < 200) {
    if (ReadText(key, "Value", text)) {
      ASSERT_TRUE(IsWholeVersion(text)) << "read " << reads << ": " << text.substr(0, 40);
      std::sscanf(text.c_str(), "v%u:", &seen);
    }
    ++reads;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Without this check a writer that failed early would
    // leave the loop waiting forever.
    ASSERT_EQ(0, waitpid(pid, &status, WNOHANG)) << "the writer ended on its own";
  }
  kill(pid, SIGKILL);
  int status = 0;
  // Once the wait returns the writer is gone, so the reads below see what it left behind and must
  // succeed the first time.
  waitpid(pid, &status, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(ReadText(key, "Value", text));
    EXPECT_TRUE(IsWholeVersion(text)) << text.substr(0, 40);
  }
  // The registry still takes writes after the writer died holding the lock.
  ASSERT_EQ(0, RunChild({"set", key, "Value", "after"}));
  ASSERT_TRUE(ReadText(key, "Value", text));
  EXPECT_EQ("after", text);
}

TEST(RegistryProcess, TwoWritersOfOneKeyLoseNoUpdate) {
  const char* key = "Software\\Test\\TwoWriters";
  const pid_t first = StartChild({"loop", key, "A"});
  const pid_t second = StartChild({"loop", key, "B"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Each writer changes the key under the lock from its current contents,
  // so neither value ever goes back to an older version.
  unsigned int last[2] = {0, 0};
  const char* names[2] = {"A", "B"};
  while (last[0] < 100 || last[1] < 100) {
    for (int i = 0; i < 2; ++i) {
      std::string text;
      // The writer may not have stored its first version yet, or the value grew during the read.
      if (!ReadText(key, names[i], text)) continue;
      ASSERT_TRUE(IsWholeVersion(text)) << names[i];
      unsigned int n = 0;
      std::sscanf(text.c_str(), "v%u:", &n);
      // Equal is allowed, because one version can be read several times.
      ASSERT_GE(n, last[i]) << names[i] << " went back";
      last[i] = n;
    }
  }
  kill(first, SIGKILL);
  kill(second, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  waitpid(second, &status, 0);
}

TEST(RegistryProcess, NotificationIsSetByAnotherProcessesWrite) {
  const char* keyName = "Software\\Test\\Watched";
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_READ, nullptr, &key,
                                           nullptr));
  // A manual-reset event, initially unset, so waiting on it does not clear it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  // The last TRUE makes the call return at once and report through the event; FALSE would block
  // until a change. The first FALSE leaves subkeys out.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  // A change of another key leaves it unset.
  ASSERT_EQ(0, RunChild({"set", "Software\\Test\\Other", "Value", "1"}));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  ASSERT_EQ(0, RunChild({"set", keyName, "Value", "1"}));
  // The change comes from another process, so the signal may arrive late. The limit turns a lost
  // one into a failure instead of a hang.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 30000));
  RegCloseKey(key);
  CloseHandle(event);
}

TEST(RegistryProcess, NotificationNeedsKeyNotifyAccess) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Watched", 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &key, nullptr));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // KEY_READ, used in the test above, includes KEY_NOTIFY; KEY_SET_VALUE does not.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  RegCloseKey(key);
  CloseHandle(event);
}

TEST(RegistryProcess, ClosingTheKeySetsTheEvent) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Closed", 0, nullptr, 0, KEY_READ,
                                           nullptr, &key, nullptr));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  // Nothing was changed under the key, so closing it is all that can set the event. A thread
  // waiting for a change is thus released when the watched handle goes away.
  RegCloseKey(key);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 30000));
  CloseHandle(event);
}

}  // namespace
