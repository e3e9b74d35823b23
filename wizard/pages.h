#pragma once
// Every wizard page class (one header per page under wizard/pages/).
#include "wizard/pages/blockinsulationpage.h"
#include "wizard/pages/calibratorinfopage.h"
#include "wizard/pages/calibratorpage.h"
#include "wizard/pages/compage.h"
#include "wizard/pages/headerpage.h"
#include "wizard/pages/kindpage.h"
#include "wizard/pages/measurepage.h"
#include "wizard/pages/recorderinfopage.h"
#include "wizard/pages/reportpage.h"
#include "wizard/pages/stagepage.h"
#include "wizard/pages/transducerinsulationpage.h"
