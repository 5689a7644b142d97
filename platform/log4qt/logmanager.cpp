#include "log4qt/logmanager.h"
