#include "wizard/appdata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/exception.h"

const char* const ApplicationTitle = "Мастер поверки ТЛ3.14К";
const char* const DatFileName = "DAT.txt";

TApplicationData ApplicationData;

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ResultFolderLevels(const std::string& workingFolder, uint32_t serialNumber, int protocolNumber, std::string levels[3]) {
    levels[0] = workingFolder + "Result";
    levels[1] = levels[0] + "/" + std::to_string(serialNumber);
    levels[2] = levels[1] + "/" + std::to_string(protocolNumber);
}

std::string TApplicationData::ResultFolder(uint32_t serialNumber, int protocolNumber,
                                           std::vector<std::string>* made) const {
    std::string levels[3];
    ResultFolderLevels(WorkingFolder, serialNumber, protocolNumber, levels);
    // Each level is made on its own; a level that cannot be made shows only through the final check.
    for (const std::string& level : levels) {
        struct stat st {};
        if (::stat(level.c_str(), &st) != 0 && ::mkdir(level.c_str(), 0777) == 0 && made) made->push_back(level);
    }
    struct stat st {};
    if (::stat(levels[2].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return levels[2] + "/";
    throw Exception("Ошибка создания каталога:\n" + levels[2]);
}

void TApplicationData::InitFromProcess() {
    std::vector<char> buf(PATH_MAX + 1);
    WorkingFolder = ::getcwd(buf.data(), buf.size()) ? WithTrailingSeparator(buf.data()) : std::string();
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    ProgramFolder = n > 0 ? FolderOf(std::string(buf.data(), static_cast<size_t>(n))) : std::string();
}
