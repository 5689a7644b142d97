#include "processing/paymentprocessingrequest.h"
