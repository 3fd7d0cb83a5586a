#include "platform/deployment.h"

#include <QDir>
#include <QSettings>

#include "platform/app_paths.h"

namespace platform {

QString DeploymentFilePath() {
  const QString overridden = qEnvironmentVariable("ZORVAN_DEPLOYMENT_FILE");
  if (!overridden.isEmpty()) return overridden;
  return ResourcesDir() + QStringLiteral("/deployment.ini");
}

static Deployment Load() {
  const QSettings file(DeploymentFilePath(), QSettings::IniFormat);
  auto value = [&file](const char* key, const char* fallback) {
    return file.value(QLatin1String(key), QLatin1String(fallback)).toString().trimmed();
  };
  Deployment d;
  d.service_domain = value("serviceDomain", "video.zorvan.example");
  d.web_host = value("webHost", "video.zorvan.example");
  d.account_host = value("accountHost", "accounts.zorvan.example");
  d.maker_domain = value("makerDomain", "zorvan.example");
  d.organization_domain = value("organizationDomain", "zorvan.example");
  const QString key = value("updatePublicKey", "update_key.pem");
  d.update_public_key_file = QDir(ResourcesDir()).absoluteFilePath(key);
  return d;
}

const Deployment& GetDeployment() {
  static const Deployment deployment = Load();  // thread-safe static init
  return deployment;
}

}  // namespace platform
