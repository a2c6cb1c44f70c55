/* winsvc.h - the service control manager calls: the system's own on
 * Windows; elsewhere a stand-in with a persistent service database in a
 * folder (SCM_DATABASE_DIR, else $XDG_STATE_HOME/vdx-scm or
 * ~/.local/state/vdx-scm) and real detached processes for running services. */
#ifdef _WIN32
/* <windows.h> reaches this file as well, since it has the system header's
 * name: it passes straight on to that header, unguarded. */
#include "win.h"
#include_next <winsvc.h>

/* In our sources these calls take UTF-8, as the stand-in's do: they are the
 * UTF-16 calls behind a checked conversion. A name that is not valid UTF-8
 * fails with ERROR_NO_UNICODE_TRANSLATION. */
#define OpenSCManagerA vdx_win_OpenSCManagerU8
#define CreateServiceA vdx_win_CreateServiceU8
#define OpenServiceA vdx_win_OpenServiceU8
#define StartServiceA vdx_win_StartServiceU8

#ifndef VDX_WINSVC_UTF8
#define VDX_WINSVC_UTF8
#ifdef __cplusplus
extern "C" {
#endif
SC_HANDLE vdx_win_OpenSCManagerU8(const char *machine, const char *database, DWORD access);
SC_HANDLE vdx_win_CreateServiceU8(SC_HANDLE manager, const char *name, const char *display,
                                  DWORD access, DWORD type, DWORD start, DWORD error_control,
                                  const char *binary_path, const char *load_order_group,
                                  DWORD *tag_id, const char *dependencies, const char *start_name,
                                  const char *password);
SC_HANDLE vdx_win_OpenServiceU8(SC_HANDLE manager, const char *name, DWORD access);
BOOL vdx_win_StartServiceU8(SC_HANDLE service, DWORD argc, const char **argv);
#ifdef __cplusplus
}
#endif
#endif
#else
#ifndef VDX_WINSVC_H
#define VDX_WINSVC_H

#include "win.h"

/* Link names of our own, as in win.h. */
#define OpenSCManagerA vdx_win_OpenSCManagerA
#define CreateServiceA vdx_win_CreateServiceA
#define OpenServiceA vdx_win_OpenServiceA
#define StartServiceA vdx_win_StartServiceA
#define QueryServiceStatus vdx_win_QueryServiceStatus
#define ControlService vdx_win_ControlService
#define DeleteService vdx_win_DeleteService
#define CloseServiceHandle vdx_win_CloseServiceHandle

#ifdef __cplusplus
extern "C" {
#endif

/* NOLINTNEXTLINE(bugprone-reserved-identifier): the tag the Windows headers give it */
typedef struct SC_HANDLE__ *SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_DELETE 0x10000u
#define SERVICE_ALL_ACCESS 0xF01FFu

#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u
#define SERVICE_ERROR_NORMAL 1u

#define SERVICE_CONTROL_STOP 1u

#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u

#define SERVICE_ACCEPT_STOP 0x1u

#define ERROR_DEPENDENT_SERVICES_RUNNING 1051u
#define ERROR_INVALID_SERVICE_CONTROL 1052u
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053u
#define ERROR_SERVICE_DATABASE_LOCKED 1055u
#define ERROR_SERVICE_ALREADY_RUNNING 1056u
#define ERROR_SERVICE_DISABLED 1058u
#define ERROR_SERVICE_DOES_NOT_EXIST 1060u
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061u
#define ERROR_SERVICE_NOT_ACTIVE 1062u
#define ERROR_DATABASE_DOES_NOT_EXIST 1065u
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072u
#define ERROR_SERVICE_EXISTS 1073u
#define ERROR_DUPLICATE_SERVICE_NAME 1078u

typedef struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS;

SC_HANDLE OpenSCManagerA(const char *machine, const char *database, DWORD access);
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char *name, const char *display_name,
                         DWORD access, DWORD type, DWORD start_type, DWORD error_control,
                         const char *binary_path, const char *load_order_group, DWORD *tag_id,
                         const char *dependencies, const char *account, const char *password);
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char *name, DWORD access);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, const char **argv);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS *status);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS *status);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
#endif /* _WIN32 */
