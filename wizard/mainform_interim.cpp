// Stand-in for a handler of the main form until its own topic builds it: the calibrator connection
// refuses, so automatic verification stays on the stage page.
#include "platform/qt/messagebox.h"
#include "wizard/mainform.h"

bool TForm1::ConnectCalibratorPool() {
    platform_qt::MessageBox("Автоматизированная поверка невозможна.\nПричина:\n калибратор не подключён.",
                            platform_qt::MB_OK | platform_qt::MB_ICONERROR);
    return false;
}
