#include "processing/basicpaymentprocessing.h"
