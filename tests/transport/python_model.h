// Runs the Python models beside this file.
#ifndef TESTS_TRANSPORT_PYTHON_MODEL_H
#define TESTS_TRANSPORT_PYTHON_MODEL_H

#include <cstdlib>
#include <string>

#include "base/temp_folder.h"
#include "oracle_tools.h"

inline bool PythonAvailable() { return OracleToolAvailable("python3"); }

inline std::string ModelCommand(const std::string& model, const std::string& arguments) {
  return "python3 " + std::string(KLV_TEST_SOURCE_DIR) + "/" + model + " " + arguments;
}

// Runs python3 <model> <arguments>; true when it exits with 0.
inline bool RunModel(const std::string& model, const std::string& arguments) {
  return std::system(ModelCommand(model, arguments).c_str()) == 0;
}

inline std::string ModelOutput(const std::string& model, const std::string& arguments) {
  return CommandOutput(ModelCommand(model, arguments));
}

#endif  // TESTS_TRANSPORT_PYTHON_MODEL_H
