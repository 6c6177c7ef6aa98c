// libFuzzer target: the manifest reader's conversions of the package tools (the builder
// reads every manifest value through them, the inspector writes them). The first input
// byte chooses the code page (bit 0: 932, else 1252) and the use of the rest (bit 1):
//   clear: the rest is a manifest text. Parsing it fails only with a JSON error; every
//          value of the document that the readers accept as a text, a time, a version,
//          a character or a number is written back by the writers into a value that
//          reads back the same;
//   set:   the rest is the bytes of a text: TextToJson then JsonToText gives them back,
//          and the first 8 bytes as a FILETIME go through FileTimeToJson and back.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/package_tools/tool_support.h"
#include "winapi/winapi.h"

using namespace package_tools;
using fuzz_support::Check;
using fuzz_support::CheckSame;
using winapi::DWORD;

namespace {

void CheckTime(DWORD high, DWORD low, std::string_view input) {
    const Json written = FileTimeToJson(high, low);
    DWORD h = 0, l = 0;
    std::string error;
    Check(JsonToFileTime(written, &h, &l, &error), "a written time reads back", written.dump());
    Check(h == high && l == low, "time written and read", input);
}

void CheckText(const std::string& bytes, unsigned codePage, std::string_view input) {
    const Json written = TextToJson(bytes, codePage);
    std::string back, error;
    Check(JsonToText(written, codePage, &back, &error, true), "a written text reads back", written.dump());
    CheckSame(bytes, back, "text written and read", input);
}

void CheckValue(const Json& value, unsigned codePage, std::string_view input) {
    std::string text, error;
    if (JsonToText(value, codePage, &text, &error, true)) CheckText(text, codePage, input);
    DWORD high = 0, low = 0;
    if (JsonToFileTime(value, &high, &low, &error)) CheckTime(high, low, input);
    DWORD version = 0;
    if (value.is_string() && ParseFormatVersion(value.get<std::string>(), &version)) {
        DWORD again = 0;
        Check(ParseFormatVersion(FormatVersionText(version), &again) && again == version, "version written and read",
              input);
    }
    char c = 0;
    if (JsonToChar(value, &c, &error)) {
        char again = 0;
        Check(JsonToChar(CharToJson(c), &again, &error) && again == c, "character written and read", input);
    }
    uint64_t number = 0;
    if (JsonToNumber(value, UINT64_MAX, &number, &error)) {
        uint64_t again = 0;
        Check(JsonToNumber(Json(number), UINT64_MAX, &again, &error) && again == number, "number written and read",
              input);
    }
}

void CheckDocument(const Json& j, unsigned codePage, std::string_view input, int depth = 0) {
    if (depth > 64) return;
    CheckValue(j, codePage, input);
    if (j.is_object() || j.is_array())
        for (const Json& child : j) CheckDocument(child, codePage, input, depth + 1);
}

}  // namespace

void FuzzOneInput(uint8_t mode, const std::string& rest) {
    const unsigned codePage = (mode & 1) ? 932 : 1252;
    if (mode & 2) {
        CheckText(rest, codePage, rest);
        if (rest.size() >= 8) {
            DWORD high, low;
            std::memcpy(&high, rest.data(), 4);
            std::memcpy(&low, rest.data() + 4, 4);
            CheckTime(high, low, rest);
        }
        return;
    }
    Json document;
    try {
        document = Json::parse(rest);
    } catch (const nlohmann::json::exception&) {  // what the builder reports as "not valid JSON"
        return;
    }
    CheckDocument(document, codePage, rest);
}
