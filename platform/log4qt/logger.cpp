#include "log4qt/logger.h"
