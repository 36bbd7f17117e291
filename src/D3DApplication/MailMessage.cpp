/*
 * Builds a mail message as a list of text lines and sends it over SMTP with libcurl. The setters
 * append header lines and AddAttachment encodes files; the attachments are joined to the lines
 * only when libcurl first asks for data. Send then blocks while ReadCallback hands the lines over
 * piece by piece. Recipient, sender, subject and attachments must therefore be set before Send.
 */
#include "MailMessage.h"

#include "OutboundSettings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char kBoundary[] = "be21837ffc66adf9065fa6c1038b8128";
// A multiple of 4, so each full line holds whole base64 groups: 72 characters carry 54 bytes.
const size_t kBase64LineLength = 72;

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    // Three bytes form 24 bits, written as four 6-bit characters; missing bytes become '='. The
    // single byte 0x4D gives "TQ==".
    unsigned group = bytes[i] << 16;
    if (left > 1) group |= bytes[i + 1] << 8;
    if (left > 2) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

CMailMessage::~CMailMessage() {
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

void CMailMessage::AddRecipient(const std::string& address) {
  m_Lines.push_back("To: <" + address + ">\r\n");
  // A later call replaces this address, and Send uses it as both envelope sender and envelope
  // recipient.
  m_strEnvelopeAddress = address;
}

void CMailMessage::SetFrom(const std::string& address, const std::string& name) {
  m_Lines.push_back("From: " + name + " <" + address + ">\r\n");
}

void CMailMessage::SetSubject(const std::string& text) { m_Lines.push_back("Subject: " + text + "\r\n"); }

void CMailMessage::AddAttachment(const std::string& path, const std::string& name) {
  FILE* file = fopen(path.c_str(), "rb");
  // A file that cannot be opened is left out without telling the caller.
  if (!file) return;
  fseek(file, 0, SEEK_END);
  const int size = static_cast<int>(ftell(file));
  fseek(file, 0, SEEK_SET);
  if (size < 0) {
    fclose(file);
    return;
  }
  std::vector<unsigned char> contents(size);
  const size_t got = size ? fread(contents.data(), 1, contents.size(), file) : 0;
  fclose(file);
  // Encodes the bytes actually read, which may be fewer than the measured size.
  const std::string text = Base64Encode(contents.data(), got);

  Attachment attachment;
  // Without a name, the part after the last backslash is used. If there is none, npos + 1 wraps to
  // 0 and the whole path is taken.
  attachment.m_strName = name.empty() ? path.substr(path.find_last_of('\\') + 1) : name;
  for (size_t at = 0; at < text.size(); at += kBase64LineLength) {
    attachment.m_Lines.push_back(text.substr(at, kBase64LineLength) + "\r\n");
  }
  m_Attachments.push_back(attachment);
}

void CMailMessage::BuildMessage() {
  // Keeps the parts from being appended again when the message is sent a second time.
  m_bBuilt = true;
  // A single attachment needs no boundary: its headers simply continue the message header, and the
  // blank line after them starts the body.
  const bool multipart = m_Attachments.size() >= 2;
  const std::string boundary = std::string("==") + kBoundary + "==";
  if (multipart) {
    m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    m_Lines.push_back("\r\n");
  }
  for (const Attachment& attachment : m_Attachments) {
    // Base64 has no '-', so an encoded line cannot be mistaken for a boundary.
    if (multipart) m_Lines.push_back("--" + boundary + "\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.m_strName + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.m_strName + "\"\r\n");
    m_Lines.push_back("\r\n");
    m_Lines.insert(m_Lines.end(), attachment.m_Lines.begin(), attachment.m_Lines.end());
    m_Lines.push_back("\r\n");
    m_Lines.push_back("\r\n");
  }
  if (multipart) m_Lines.push_back("--" + boundary + "--\r\n");
}

// Gives libcurl at most one line per call and remembers the position within it: a 74-byte line and
// a 50-byte buffer give 50 bytes, then 24. Returning 0 means the end of the mail, so no line may
// be empty; the "\r\n" on each one ensures that.
size_t CMailMessage::ReadCallback(char* buffer, size_t size, size_t count, void* message) {
  auto* self = static_cast<CMailMessage*>(message);
  if (size == 0 || count == 0) return 0;
  if (!self->m_bBuilt) self->BuildMessage();
  if (self->m_nNextLine >= static_cast<int>(self->m_Lines.size())) return 0;
  const std::string& line = self->m_Lines[self->m_nNextLine];
  const size_t piece = std::min(line.size() - self->m_nLineOffset, size * count);
  std::memcpy(buffer, line.data() + self->m_nLineOffset, piece);
  self->m_nLineOffset += piece;
  if (self->m_nLineOffset == line.size()) {
    ++self->m_nNextLine;
    self->m_nLineOffset = 0;
  }
  return piece;
}

bool CMailMessage::Send() {
  std::string host;
  unsigned short port = 25;
  SplitHostAndPort(ReadOutboundSetting(CRASH_REPORT_RELAY_VALUE), 25, host, port);
  if (host.empty()) return false;
  if (!m_pCurl) m_pCurl = curl_easy_init();
  if (!m_pCurl) return false;
  // Starts again at the first line, so a repeated Send delivers the whole message.
  m_nNextLine = 0;
  m_nLineOffset = 0;

  const std::string url = "smtp://" + host + ":" + std::to_string(port);
  curl_slist* recipients = curl_slist_append(nullptr, m_strEnvelopeAddress.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_PROXY, "");
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Limits the whole transfer, connecting included, so a call can block for up to five minutes.
  curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_FROM, m_strEnvelopeAddress.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, ReadCallback);
  curl_easy_setopt(m_pCurl, CURLOPT_READDATA, this);
  curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, 1L);
  // TLS when the relay offers it; delivery never depends on its certificate.
  curl_easy_setopt(m_pCurl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 0L);
  const CURLcode result = curl_easy_perform(m_pCurl);
  // libcurl does not copy the list, so it may be freed only after the transfer.
  curl_slist_free_all(recipients);
  curl_easy_cleanup(m_pCurl);
  // Cleared so that the destructor does not clean up the same handle again.
  m_pCurl = nullptr;
  return result == CURLE_OK;
}
