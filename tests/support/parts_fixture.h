#pragma once

#include <QString>
#include <QtGlobal>

#include <fstream>
#include <sstream>
#include <string>

namespace tarvelin::testing {

// The content of the fixture `name` in tests/data/parts (the test defines TARVELIN_TEST_DATA
// as the path of tests/data).
inline std::string partsFixture(const QString& name) {
    const std::string path = std::string(TARVELIN_TEST_DATA) + "/parts/" + name.toStdString();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        qFatal("missing fixture %s", path.c_str());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace tarvelin::testing
