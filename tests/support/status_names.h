// status_names.h - names for statuses that the public headers return but do
// not name, so that the tests need not compare with bare numbers.
#ifndef VDX_TEST_STATUS_NAMES_H
#define VDX_TEST_STATUS_NAMES_H

// Success of every verifier operation that returns a status.
#ifndef JRV_OK
#define JRV_OK 0
#endif

#endif
