#include "processing/paymentprocessinganswer.h"
