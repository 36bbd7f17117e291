// Settings of the outbound messages: text values (REG_SZ) under
// HKEY_LOCAL_MACHINE "Software\Vantorel". None has a built-in value; a
// missing value reads as empty.
#pragma once

#include <windows.h>

#include <string>

#define OUTBOUND_SETTINGS_KEY "Software\\Vantorel"
// The analytics measurement identifier ("G-..." style), the collection host
// (with an optional ":port", default 443) and the web site named in the
// "Origin" line (a host name, sent as "https://" + name).
#define ANALYTICS_MEASUREMENT_ID_VALUE "AnalyticsMeasurementId"
#define ANALYTICS_HOST_VALUE "AnalyticsHost"
#define ANALYTICS_ORIGIN_VALUE "AnalyticsOrigin"
// The crash report's mail relay (with an optional ":port", default 25), its
// recipient address, the sender's mail domain and display name.
#define CRASH_REPORT_RELAY_VALUE "CrashReportRelay"
#define CRASH_REPORT_RECIPIENT_VALUE "CrashReportRecipient"
#define CRASH_REPORT_SENDER_DOMAIN_VALUE "CrashReportSenderDomain"
#define CRASH_REPORT_SENDER_NAME_VALUE "CrashReportSenderName"
// The help page's address and the support mail address.
#define HELP_PAGE_ADDRESS_VALUE "HelpPageAddress"
#define SUPPORT_MAIL_ADDRESS_VALUE "SupportMailAddress"

// The setting's text, empty when it is missing or not a text.
std::string ReadOutboundSetting(const char* name);

// Splits "host" or "host:port"; the port is defaultPort when none is given
// or it is not a number from 1 to 65535.
void SplitHostAndPort(const std::string& text, unsigned short defaultPort, std::string& host, unsigned short& port);
