// Values that depend on where the service is deployed: host names, the
// support page, the update key. Defaults are under zorvan.example; the
// resources folder's "deployment.ini" replaces them, and the environment
// variable ZORVAN_DEPLOYMENT_FILE names another file in its place (tests use it
// to point everything at loopback). Keys of the file, all optional:
//   serviceDomain  host suffix every movie URL must end with
//   webHost        host[:port] of the service's web site (pages, update check)
//   accountHost    host[:port] of the account service (sign-in over HTTPS)
//   makerDomain    domain of the maker (update hosts must lie inside it)
//   updatePublicKey  file name, in the resources folder, of the update key (PEM)
//   organizationDomain  the settings store's organisation domain
// The privileged helper reads "updateStallSeconds" from the installation's
// own file alone (ZRAuthorizedTasks.h); the player has no use for it.
#pragma once

#include <QString>

namespace platform {

struct Deployment {
  QString service_domain;
  QString web_host;
  QString account_host;
  QString maker_domain;
  QString update_public_key_file;  // absolute path
  QString organization_domain;
};

// Read once, on first use, from any thread; the result never changes.
const Deployment& GetDeployment();

// Path of the file GetDeployment() reads (it may not exist).
QString DeploymentFilePath();

}  // namespace platform
