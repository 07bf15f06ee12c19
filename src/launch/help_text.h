#pragma once
// The texts of the start screen's help pages, in English and Russian: three pages (files and
// updates, sign-in through Roblox, network and data), each with a tab caption, a title, a lead
// and questions with their answers. Plain text, no markup. The service's names come from the
// build's settings below.
#include <string>
#include <utility>
#include <vector>

namespace kiv {

struct HelpPage {
  std::string tab;
  std::string title;
  std::string lead;
  std::vector<std::pair<std::string, std::string>> rows;  // question, answer
};

class HelpText {
 public:
  // Settings of the build.
  static inline std::string SITE = "kiv.gg";                      // the service's web site
  static inline std::string HUB = "https://hub.kiv.gg";           // the default hub address
  static inline std::string OAUTH_HOST = "apis.roblox.com";       // the platform's OAuth API host
  static inline std::string SCOPES_PAGE = "https://create.roblox.com/docs/cloud/reference/oauth2";
  static inline std::string TCPVIEW_PAGE = "https://learn.microsoft.com/sysinternals/downloads/tcpview";

  // The three pages in topic order.
  static std::vector<HelpPage> pages(bool ru);
};

}  // namespace kiv
