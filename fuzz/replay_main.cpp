// SPDX-License-Identifier: MIT
// A plain driver for the fuzz targets where the fuzzing engine is not built in: runs the
// target once on every file named on the command line, or in a folder named there, and
// fails when a file cannot be read. The target itself aborts on a finding.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

bool RunFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", Path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            std::fprintf(stderr, "no such file or folder: %s\n", path.c_str());
            return 1;
        }
        std::vector<std::string> files;
        if (S_ISDIR(info.st_mode)) {
            DIR* dir = ::opendir(path.c_str());
            if (dir == nullptr) return 1;
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') files.push_back(path + "/" + entry->d_name);
            ::closedir(dir);
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const std::string& file : files) {
            if (!RunFile(file)) return 1;
            ++runs;
        }
    }
    std::printf("%d inputs replayed\n", runs);
    return runs > 0 ? 0 : 1;
}
