#include "interface/requestresult.h"
