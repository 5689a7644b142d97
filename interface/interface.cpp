#include "interface/interface.h"
