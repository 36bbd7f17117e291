#if (1
float a;
#include "x"
#endif
#endif
