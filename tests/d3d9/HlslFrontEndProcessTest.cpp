// The HLSL front end runs in a child process: its crashes and hangs become
// compile errors and the program goes on compiling.
#include <d3dx9shader.h>
#include <gtest/gtest.h>
#include <platform/d3dx9_shader_testing.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Platform::D3DXTesting::FrontEndFault;

const char* kValid = "float4 main(float4 c : COLOR0) : COLOR0 { return c * 0.5; }\n";

// Compiles for ps_2_0; the error text, empty when it compiled.
std::string CompileErrors(const std::string& hlsl, const char* profile = "ps_2_0") {
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCompileShader(hlsl.c_str(), static_cast<UINT>(hlsl.size()), nullptr, nullptr, "main", profile, 0,
                                 &shader, &errors, nullptr);
  std::string text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (SUCCEEDED(hr) && !shader) text = "no shader";
  if (FAILED(hr) && text.empty()) text = "failed without errors";
  if (shader) shader->Release();
  if (errors) errors->Release();
  return text;
}

class HlslFrontEndProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    Platform::D3DXTesting::FailNextFrontEnd(FrontEndFault::Crash, 0);
    Platform::D3DXTesting::SetFrontEndLimits(0, 0);
  }
};

// A crash (SIGSEGV, whatever handlers the program has), a child blocked for
// ever (ended at the wall-clock limit) and one looping for ever (ended at
// its processor-time limit) each give the front end's error line; the
// next compile starts a new child and succeeds.
TEST_F(HlslFrontEndProcess, CrashesAndHangsAreCompileErrors) {
  ASSERT_EQ("", CompileErrors(kValid));
  struct Case {
    FrontEndFault fault;
    UINT cpuSeconds, wallMilliseconds;
    const char* error;
  } cases[] = {
      {FrontEndFault::Crash, 0, 0, "(1,1): error X3000: internal compiler error: the HLSL front end crashed\n"},
      {FrontEndFault::Block, 0, 300,
       "(1,1): error X3000: internal compiler error: the HLSL front end did not finish in time\n"},
      {FrontEndFault::Spin, 1, 0,
       "(1,1): error X3000: internal compiler error: the HLSL front end did not finish in time\n"},
  };
  for (const Case& c : cases) {
    Platform::D3DXTesting::SetFrontEndLimits(c.cpuSeconds, c.wallMilliseconds);
    Platform::D3DXTesting::FailNextFrontEnd(c.fault);
    EXPECT_EQ(c.error, CompileErrors(kValid)) << static_cast<int>(c.fault);
    Platform::D3DXTesting::SetFrontEndLimits(0, 0);
    EXPECT_EQ("", CompileErrors(kValid)) << static_cast<int>(c.fault);
  }
}

// Texts on which glslang itself reads through a null node; several profiles.
TEST_F(HlslFrontEndProcess, TextsThatCrashGlslangAreRefused) {
  const char* texts[] = {
      // A sampler and a uniform of the same name (growGlobalUniformBlock).
      "sampler D;\nfloat3 D;\nfloat4 main() : COLOR { return 0; }\n",
      // An empty list inside an initialiser (the SPIR-V builder's access chain).
      "float4 main(float4 c : COLOR0) : COLOR { float4 a = {{}}; return a; }\n",
  };
  const char* profiles[] = {"ps_2_0", "ps_3_0", "vs_2_0", "vs_3_0"};
  for (const char* text : texts)
    for (const char* profile : profiles) {
      std::string errors = CompileErrors(text, profile);
      EXPECT_NE(std::string::npos, errors.find("error X3000")) << profile << "\n" << text << "\n" << errors;
    }
  EXPECT_EQ("", CompileErrors(kValid));
}

// Compiles of several threads at once each get their own answer.
TEST_F(HlslFrontEndProcess, CompilesOfSeveralThreadsGetTheirOwnAnswers) {
  const std::string wrong = "float4 main(float4 c : COLOR0) : COLOR0\n{\n  return c * undeclared;\n}\n";
  const std::string wrongError = CompileErrors(wrong);
  ASSERT_NE(std::string::npos, wrongError.find("(3,14): error X3000")) << wrongError;
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string got = CompileErrors((t + i) % 2 ? wrong : kValid);
        if (got != ((t + i) % 2 ? wrongError : "")) results[t] += got + "|";
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ("", r);
}

// This process's children that serve the front end.
std::vector<pid_t> FrontEndChildren() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(hlsl-front-end)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z') children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

// A forked copy of the program (a death test, say) starts a child of its
// own: its faults leave its parent's child alone.
TEST_F(HlslFrontEndProcess, AForkedCopyOfTheProgramHasItsOwnChild) {
  ASSERT_EQ("", CompileErrors(kValid));
  const std::vector<pid_t> before = FrontEndChildren();
  ASSERT_EQ(1u, before.size());
  pid_t copy = fork();
  if (copy == 0) {
    Platform::D3DXTesting::FailNextFrontEnd(FrontEndFault::Crash);
    bool crashed = CompileErrors(kValid).find("crashed") != std::string::npos;
    _exit(crashed && CompileErrors(kValid).empty() ? 0 : 1);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  while (waitpid(copy, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(before, FrontEndChildren());
  EXPECT_EQ("", CompileErrors(kValid));
  EXPECT_EQ(before, FrontEndChildren());
}

}  // namespace
