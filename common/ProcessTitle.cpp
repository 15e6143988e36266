#include "common/ProcessTitle.h"

#include <algorithm>
#include <cstring>

namespace {

int savedCount = 0;
char** savedVector = nullptr;

}  // namespace

void processTitle::remember(int argc, char** argv)
{
    savedCount = argc;
    savedVector = argv;
}

void processTitle::replace(const std::string& title)
{
    if (savedVector == nullptr || savedCount < 1 || savedVector[0] == nullptr) {
        return;
    }
    // The kernel lays the arguments out one after the other; the title may
    // take the room of those that follow the first without a gap.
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
    std::memcpy(start, title.data(), std::min(title.size(), static_cast<std::size_t>(end - start) - 1));
}
