#include "common/ProcessTitle.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

int savedCount = 0;
char** savedVector = nullptr;
std::vector<std::string> copiedTexts;
std::vector<char*> copiedVector;

}  // namespace

void processTitle::remember(int argc, char** argv)
{
    savedCount = argc;
    savedVector = argv;
    copiedTexts.assign(argv, argv + argc);
    copiedVector.clear();
    for (std::string& text : copiedTexts) {
        copiedVector.push_back(&text[0]);
    }
    copiedVector.push_back(nullptr);
}

char** processTitle::arguments()
{
    return copiedVector.empty() ? nullptr : copiedVector.data();
}

void processTitle::replace(const std::string& title)
{
    replaceArguments({title});
}

void processTitle::replaceArguments(const std::vector<std::string>& shown)
{
    if (savedVector == nullptr || savedCount < 1 || savedVector[0] == nullptr) {
        return;
    }
    if (shown == copiedTexts) {
        return;
    }
    // The kernel lays the arguments out one after the other; the new ones
    // may take the room of those that follow the first without a gap.
    char* const start = savedVector[0];
    char* end = start + std::strlen(start) + 1;
    for (int i = 1; i < savedCount && savedVector[i] != nullptr; ++i) {
        const std::size_t length = std::strlen(savedVector[i]);
        if (savedVector[i] == end) {
            end += length + 1;
        } else {
            std::memset(savedVector[i], 0, length);
        }
    }
    std::memset(start, 0, static_cast<std::size_t>(end - start));
    // The last byte stays a zero, so the area reads as arguments, not as one title.
    char* at = start;
    for (const std::string& argument : shown) {
        const std::size_t room = static_cast<std::size_t>(end - at);
        if (room <= 1) {
            break;
        }
        const std::size_t length = std::min(argument.size(), room - 1);
        std::memcpy(at, argument.data(), length);
        at += length + 1;
    }
}
