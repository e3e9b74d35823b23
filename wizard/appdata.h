#pragma once
// The program's folders and the result folder of a protocol's reports.
#include <cstdint>
#include <string>
#include <vector>

// The application's title: caption of the main window and of every message box, and the trace
// log's name.
extern const char* const ApplicationTitle;
// The report data file, in the working folder.
extern const char* const DatFileName;

class TApplicationData {
public:
    // Folder of the process's current directory at start, with a trailing '/' ("" when unreadable).
    std::string WorkingFolder;
    // Folder of the program file, with a trailing '/' ("" when the path holds no '/').
    std::string ProgramFolder;

    // The folder of one protocol's reports, <WorkingFolder>Result/<serial>/<protocol>/, created
    // level by level when missing. Throws Exception "Ошибка создания каталога:\n" + path (without
    // the trailing '/') + "\n" + the reason (platform::FileFailureReason of the first level that
    // could not be made) when it does not exist as a folder afterwards. The levels this call made
    // are added to `made`, when given, outermost first.
    std::string ResultFolder(uint32_t serialNumber, int protocolNumber, std::vector<std::string>* made = nullptr) const;

    // Sets both folders from the process (current directory, /proc/self/exe).
    void InitFromProcess();
};

extern TApplicationData ApplicationData;

// "" stays ""; otherwise a missing trailing '/' is added.
std::string WithTrailingSeparator(const std::string& folder);
// The folder part of a path, up to and including its last '/'; "" without one.
std::string FolderOf(const std::string& path);
// The path joins of ResultFolder, without touching the disk: {Result, Result/<s>, Result/<s>/<p>}.
void ResultFolderLevels(const std::string& workingFolder, uint32_t serialNumber, int protocolNumber, std::string levels[3]);
