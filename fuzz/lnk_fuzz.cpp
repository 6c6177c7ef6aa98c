// libFuzzer target: the shell link (.lnk) reader and writer. The first input byte chooses
// the code page (bit 0: 932, else 1252) and the use of the rest (bit 1):
//   clear: the rest is a link file: what DecodeShellLink reads from it, encoded again,
//          decodes to the same link;
//   set:   the rest, cut at NUL bytes, gives the texts of a link (target, arguments,
//          working folder, description, icon path; then two bytes each of icon index and
//          show command): EncodeShellLink then DecodeShellLink gives them back.
// The target is stored only when it is absolute (a drive path or a network path).
#include <string>

#include "fuzz/fuzz_support.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

const char LinkPath[] = "C:\\DATA\\FUZZ.LNK";

bool IsAbsolute(const std::string& target) {
    return (target.size() >= 3 && target[1] == ':' && (target[2] == '\\' || target[2] == '/')) ||
           target.rfind("\\\\", 0) == 0;
}

std::string Shown(const ShellLinkData& l) {
    return "target[" + l.target + "] args[" + l.arguments + "] dir[" + l.workingFolder + "] desc[" +
           l.description + "] icon[" + l.iconPath + "," + std::to_string(l.iconIndex) + "] show[" +
           std::to_string(l.showCommand) + "] rel[" + l.relativePath + "]";
}

// Encodes link, decodes it and compares every field the format keeps.
void CheckEncodeDecode(ShellLinkData link, std::string_view input) {
    const std::string bytes = EncodeShellLink(link, LinkPath);
    ShellLinkData back;
    fuzz_support::Check(DecodeShellLink(bytes, &back), "an encoded link decodes", input);
    if (!IsAbsolute(link.target)) link.target.clear();
    back.relativePath.clear();  // computed by the writer from the target
    link.relativePath.clear();
    fuzz_support::CheckSame(Shown(link), Shown(back), "encode then decode", input);
}

}  // namespace

void FuzzOneInput(uint8_t mode, const std::string& rest) {
    if (!(mode & 2)) {
        ShellLinkData link;
        if (DecodeShellLink(rest, &link)) CheckEncodeDecode(link, rest);
        return;
    }
    std::vector<std::string> texts = fuzz_support::SplitAtNul(rest);
    texts.resize(6);
    ShellLinkData link;
    link.target = texts[0];
    link.arguments = texts[1];
    link.workingFolder = texts[2];
    link.description = texts[3];
    link.iconPath = texts[4];
    const std::string& numbers = texts[5];
    auto word = [&numbers](size_t at) {
        return at + 1 < numbers.size() ? static_cast<int16_t>(static_cast<uint8_t>(numbers[at]) |
                                                              (static_cast<uint8_t>(numbers[at + 1]) << 8))
                                       : 0;
    };
    link.iconIndex = word(0);
    link.showCommand = word(2);
    CheckEncodeDecode(link, rest);
}
