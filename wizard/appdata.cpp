/*
 * Defines the application title, the data file name, the global folder record and the path
 * helpers. ResultFolder walks the three result levels from outermost in, creates each missing one
 * and keeps the first failure reason. It then decides success by a final check of the innermost
 * level alone. InitFromProcess fills the working folder from the current directory and the program
 * folder from /proc/self/exe.
 */
#include "wizard/appdata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/exception.h"
#include "platform/filereplacement.h"

const char* const ApplicationTitle = "Мастер поверки ТЛ3.14К";
const char* const DatFileName = "DAT.txt";

TApplicationData ApplicationData;

std::string WithTrailingSeparator(const std::string& folder) {
    // A path that already ends in '/' comes back unchanged, while "data" becomes "data/".
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/usr/bin/tool" gives "/usr/bin/", and "tool" gives "".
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
    // Each level is made on its own; a level that cannot be made shows through the final check,
    // which gives the reason of the first level that failed.
    int reason = 0;
    for (const std::string& level : levels) {
        struct stat st {};
        int e = 0;
        if (::stat(level.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) e = ENOTDIR;
        } else if (errno != ENOENT) {
            e = errno;
        } else if (::mkdir(level.c_str(), 0777) == 0) {
            if (made) made->push_back(level);
        } else if (errno != EEXIST) {
            e = errno;
        }
        if (reason == 0) reason = e;
    }
    struct stat st {};
    const bool there = ::stat(levels[2].c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) return levels[2] + "/";
    // If no level gave a reason but the final check still fails, the reason comes from that check:
    // ENOTDIR when the path exists as a non-folder, otherwise the errno of its stat.
    if (reason == 0) reason = there ? ENOTDIR : errno;
    throw Exception("Ошибка создания каталога:\n" + levels[2] + "\n" + platform::FileFailureReason(reason));
}

void TApplicationData::InitFromProcess() {
    // The buffer is one byte longer than PATH_MAX. readlink does not add a NUL, so its length n is
    // used and one byte is left spare.
    std::vector<char> buf(PATH_MAX + 1);
    WorkingFolder = ::getcwd(buf.data(), buf.size()) ? WithTrailingSeparator(buf.data()) : std::string();
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // When readlink fails (-1) or returns nothing, ProgramFolder is left empty.
    ProgramFolder = n > 0 ? FolderOf(std::string(buf.data(), static_cast<size_t>(n))) : std::string();
}
