/* The assistant service that the driver installation deploys into the offline Windows. It runs
 * as the own-process service ZKTService: it registers with the service control manager, reports
 * that it runs and stops when asked to. What the service is for (suppressing the new-hardware
 * dialogs) is done by the registry values that its INF file sets; the program itself only has to
 * be a well-behaved service. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static wchar_t kServiceName[] = L"ZKTService";

/* How long the service control manager should wait for the stop to complete, in milliseconds. */
static const DWORD kStopWaitHint = 3000;

static SERVICE_STATUS_HANDLE g_status_handle;
static SERVICE_STATUS g_status;
static HANDLE g_stop_event;

static void ReportStatus(DWORD state, DWORD exit_code) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwWin32ExitCode = exit_code;
  g_status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWaitHint = state == SERVICE_STOP_PENDING ? kStopWaitHint : 0;
  g_status.dwCheckPoint = state == SERVICE_STOP_PENDING ? g_status.dwCheckPoint + 1 : 0;
  SetServiceStatus(g_status_handle, &g_status);
}

static DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, LPVOID event_data,
                                   LPVOID context) {
  (void)event_type;
  (void)event_data;
  (void)context;
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportStatus(SERVICE_STOP_PENDING, NO_ERROR);
      SetEvent(g_stop_event);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  (void)argc;
  (void)argv;
  g_status_handle = RegisterServiceCtrlHandlerExW(kServiceName, ControlHandler, NULL);
  if (g_status_handle == NULL) return;
  /* The event exists before the service reports running, so a stop can never be lost. */
  g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (g_stop_event == NULL) {
    ReportStatus(SERVICE_STOPPED, GetLastError());
    return;
  }
  ReportStatus(SERVICE_RUNNING, NO_ERROR);
  WaitForSingleObject(g_stop_event, INFINITE);
  CloseHandle(g_stop_event);
  ReportStatus(SERVICE_STOPPED, NO_ERROR);
}

int main(void) {
  SERVICE_TABLE_ENTRYW services[] = {{kServiceName, ServiceMain}, {NULL, NULL}};
  /* Returns when the service has stopped; fails at once when not started as a service. */
  if (!StartServiceCtrlDispatcherW(services)) return (int)GetLastError();
  return 0;
}
