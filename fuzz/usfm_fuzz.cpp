// The USFM book reader and the OSIS verse text on any bytes: no crash, and every verse text as
// the reader stores it, trimmed and with single spaces, whatever the markup around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "translation_import.h"

namespace {

void checkText(std::string_view text) {
    if (text.empty()) return;
    if (text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string_view::npos || text.find('\n') != std::string_view::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    translationSource source;
    readUSFM(input, source);
    static const std::vector<book> books = {{"GEN", "Genesis", 50, "old"}, {"MAT", "Matthew", 28, "new"}};
    auto laid = layOnCatalogue(source, books);
    for (const auto& chapter : laid.chapters) {
        for (std::size_t i = 0; i < chapter.size(); ++i) {
            checkText(chapter[i].Text);
            if (chapter[i].Text.empty() || (i > 0 && chapter[i - 1].Number >= chapter[i].Number)) std::abort();
        }
    }
    checkText(osisPlainText(input));
    return 0;
}
