// The deployment values: defaults, and the one override that tests use.
#include <QTemporaryDir>
#include <QtTest>

#include "platform/deployment.h"

class DeploymentTest : public QObject {
  Q_OBJECT
 private slots:
  // GetDeployment() reads once per process, so one test covers the file.
  void OverrideFileReplacesOnlyTheKeysItNames() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deployment.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("serviceDomain = 127.0.0.1\nwebHost = 127.0.0.1:8080\n");
    file.close();
    qputenv("ZORVAN_DEPLOYMENT_FILE", path.toUtf8());
    qputenv("ZORVAN_RESOURCES_DIR", dir.path().toUtf8());

    QCOMPARE(platform::DeploymentFilePath(), path);
    const platform::Deployment& d = platform::GetDeployment();
    QCOMPARE(d.service_domain, QStringLiteral("127.0.0.1"));
    QCOMPARE(d.web_host, QStringLiteral("127.0.0.1:8080"));
    QCOMPARE(d.account_host, QStringLiteral("accounts.zorvan.example"));
    QCOMPARE(d.maker_domain, QStringLiteral("zorvan.example"));
    QCOMPARE(d.update_public_key_file, dir.filePath(QStringLiteral("update_key.pem")));
  }
};

QTEST_GUILESS_MAIN(DeploymentTest)
#include "test_deployment.moc"
