#include "dbqueuebroker.h"
