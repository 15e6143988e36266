// Runs a fuzz target over files instead of generated inputs: every file named
// on the command line, and every file in a directory named there (its seed
// corpus and the reproducers of crashes found so far). Built with GCC for the
// test suite, so a crash that was fixed stays fixed.
#include "FuzzSupport.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> inputsOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        std::cerr << "fuzz replay: cannot read " << path << std::endl;
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        return {path};
    }
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                for (const std::string& file : inputsOf(path + "/" + name)) {
                    files.push_back(file);
                }
            }
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& file : inputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            const std::string data = content.str();
            std::cout << "replay " << file << std::endl;
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            ++count;
        }
    }
    if (count == 0) {
        std::cerr << "fuzz replay: no input" << std::endl;
        return 2;
    }
    std::cout << count << " inputs replayed" << std::endl;
    return 0;
}
