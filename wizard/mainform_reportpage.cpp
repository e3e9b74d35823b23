// The main form's handler of the report page.
#include "wizard/mainform.h"

void TForm1::Frame131BitBtn2Click(QObject*) {
    ProgressDialog1->Execute([this](QObject* s, uint32_t h) { ReportExecute(s, h); }, 2);
}
