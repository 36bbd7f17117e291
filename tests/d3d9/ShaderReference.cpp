#include "ShaderReference.h"

#include <mojoshader.h>

#include <gtest/gtest.h>

#include <cstring>

namespace shader_reference {

std::vector<DWORD> Assemble(const std::string& text) {
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("test", text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0, nullptr, 0, nullptr,
                          0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<DWORD> tokens;
  if (data->error_count > 0) {
    std::string errors;
    for (int i = 0; i < data->error_count; ++i)
      errors += std::to_string(data->errors[i].error_position) + ": " + data->errors[i].error + "\n";
    ADD_FAILURE() << "does not assemble:\n" << text << "\n" << errors;
  } else {
    tokens.resize(static_cast<size_t>(data->output_len) / 4);
    std::memcpy(tokens.data(), data->output, tokens.size() * 4);
  }
  MOJOSHADER_freeParseData(data);
  return tokens;
}

}  // namespace shader_reference
