#include "log4qt/varia/listappender.h"
