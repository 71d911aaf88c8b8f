#pragma once

// C sources the tests of code.exe format, and what code.exe makes of them.
#include <string>
#include <string_view>

namespace tarvelin::testing {

// A small C file that every option changes.
inline constexpr char kMessy[] = "#define ONE 1\n"
                                 "#define LONGER_NAME 22\n"
                                 "int count(int *v,int n){\n"
                                 "\n"
                                 "  int total=0; // running sum\n"
                                 "  double ratio=0.5; /* half */\n"
                                 "\n"
                                 "\n"
                                 "  int i;\n"
                                 "  for(i=0;i<n;i++) total+=v[i];\n"
                                 "  if(total>10) return total;\n"
                                 "  else total=0;\n"
                                 "  while(n--) total++;\n"
                                 "  do total--; while(total>100);\n"
                                 "  return total;\n"
                                 "}\n";

// kMessy in the house style with no option.
inline constexpr char kHouse[] = "#define ONE 1\n"
                                 "#define LONGER_NAME 22\n"
                                 "int count(int *v, int n) {\n"
                                 "\n"
                                 "\tint total = 0; // running sum\n"
                                 "\tdouble ratio = 0.5; /* half */\n"
                                 "\n"
                                 "\tint i;\n"
                                 "\tfor (i = 0; i < n; i++)\n"
                                 "\t\ttotal += v[i];\n"
                                 "\tif (total > 10)\n"
                                 "\t\treturn total;\n"
                                 "\telse\n"
                                 "\t\ttotal = 0;\n"
                                 "\twhile (n--)\n"
                                 "\t\ttotal++;\n"
                                 "\tdo\n"
                                 "\t\ttotal--;\n"
                                 "\twhile (total > 100);\n"
                                 "\treturn total;\n"
                                 "}\n";

// kHouse as -c makes it, indented with spaces.
inline std::string houseWithSpaces() {
    std::string spaces;
    for (const char c : std::string_view(kHouse)) {
        spaces += c == '\t' ? std::string(4, ' ') : std::string(1, c);
    }
    return spaces;
}

// `text` with every "\n" made "\r\n".
inline std::string withCrLf(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// A C file of some thousand lines that takes the worker a while to format.
inline std::string largeMessySource() {
    const std::string messy(kMessy);
    const std::string function = messy.substr(messy.find("int count("));
    std::string source;
    for (int i = 0; i < 120; ++i) {
        source += "static int count" + std::to_string(i) + function.substr(9);
    }
    return source;
}

} // namespace tarvelin::testing
