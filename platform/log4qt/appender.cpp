#include "log4qt/appender.h"
