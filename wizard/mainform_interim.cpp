// Stand-ins for two handlers of the main form until their own topics build them: the report run
// writes nothing yet, and the calibrator connection refuses, so automatic verification stays on
// the stage page.
#include "platform/qt/messagebox.h"
#include "wizard/mainform.h"

void TForm1::ReportExecute(QObject*, uint32_t) {}

bool TForm1::ConnectCalibratorPool() {
    platform_qt::MessageBox("Автоматизированная поверка невозможна.\nПричина:\n калибратор не подключён.",
                            platform_qt::MB_OK | platform_qt::MB_ICONERROR);
    return false;
}
