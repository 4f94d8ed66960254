#include "RecordingSink.h"

void RecordingSink::show(QWidget*, const QString& text, const QString&, bool) { texts << text; }
