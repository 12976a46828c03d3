// Composition of one request: a head helper (method, path, header lines) and a
// package builder (the body and the body's header lines), both on the
// command's stack for one call of the request engine.
#pragma once

#include <QString>

#include "KRWrappers.h"

class CURLanalyzer;
class CHttpCommand;
class QFile;

class CHttpHeadHelper {
public:
    CHttpHeadHelper() = default;
    virtual ~CHttpHeadHelper() = default;
    virtual QString GetHttpMethod() { return "POST"; }
    // The path of the request URL, decoded.
    virtual QString GetHttpObjectName() { return QString(); }
    // The same path percent-encoded, as the request line carries it. A path
    // that is the target's own (or its folder's) keeps the target's encoding:
    // "a%2Fb.pdf" is not "a/b.pdf", nor "%3B" a ";". The others are encoded
    // from the decoded path.
    virtual QString GetHttpObjectPath() { return EncodePath(GetHttpObjectName()); }
    // Ends with the server's cookie line, when one is held.
    virtual void GetFinalAdditionalHeaders(QString& headers);

    void SetURLanalyzer(CURLanalyzer* target) { m_pURLanalyzer = target; }
    void SetOwner(CHttpCommand* owner) { m_pOwner = owner; }
    CURLanalyzer* GetURLanalyzer() const { return m_pURLanalyzer; }
    CHttpCommand* GetOwner() const { return m_pOwner; }

protected:
    // The folder of the target, ending in "/"; empty without a target.
    QString Folder() const;
    // The same with the target's encoding kept.
    QString EncodedFolder() const;
    // The target's path, decoded or with its encoding kept.
    QString TargetPath(bool encoded) const;
    static QString EncodePath(const QString& decoded);
    // The site's path (throws 0 when the site cannot be found).
    QString SitePath() const;

    CURLanalyzer* m_pURLanalyzer = nullptr;
    CHttpCommand* m_pOwner = nullptr;
};

class CHttpPkgBuilder {
public:
    CHttpPkgBuilder() = default;
    virtual ~CHttpPkgBuilder() = default;
    CHttpPkgBuilder(const CHttpPkgBuilder&) = delete;
    CHttpPkgBuilder& operator=(const CHttpPkgBuilder&) = delete;

    virtual QString GetPkgAdditionalHeader() { return QString(); }
    virtual bool PkgBodyContainsPDFFile() { return false; }
    virtual _t_KZ_ByteString* GetHttpPkgBody() { return m_bsHttpPkgBody.GetHandle(); }
    // The open file of a file body (an upload); null otherwise.
    virtual QFile* GetPkgBodyFile() { return nullptr; }
    virtual unsigned GetRequestDataLength();

protected:
    ByteString m_bsHttpPkgBody;
};

class CSOAPpkgBuilder;

struct _soap_pkg_info {
    unsigned nActionType = 0;  // a CSOAPpkgBuilder::SOAPACTION_TYPE
    QString strNamespace;
    QString strOperation;
    _t_KZ_XMLElement* pEnvelope = nullptr;
    _t_KZ_XMLElement* pMethod = nullptr;
};

class CSOAPpkgBuilder : public CHttpPkgBuilder {
public:
    // Selects the endpoint of the call (CSOAPpkgHeadHelper::GetHttpObjectName).
    // The numbers are fixed.
    enum SOAPACTION_TYPE : unsigned {
        kNoAction = 0,  // before Build()
        kGetListContentTypes = 1,
        kGetListContentType = 2,
        kWebUrlFromPageUrl = 3,
        kCheckOutFile = 4,
        kUndoCheckOut = 5,
        kCheckInFile = 6,
        kGetURLSegments = 7,
        kGetList = 8,
        kGetListItems = 9,
        kUpdateListItems = 10,
        kGetVersions = 11,
        kGetListCollection = 12,
        kTaxonomyService = 13,  // no command sends 13 to 15
        kTaxonomyService2 = 14,
        kPeopleService = 15,
        kGetItem = 16,
    };

    CSOAPpkgBuilder() = default;
    ~CSOAPpkgBuilder() override;

    void Build(SOAPACTION_TYPE type, QString operation, QString ns);
    bool BuildParam(QString name, QString value);
    // The tree takes the element.
    bool BuildParam(QString name, _t_KZ_XMLElement* element);
    SOAPACTION_TYPE GetSOAPAcitonType() const {
        return m_pPkgInfo ? SOAPACTION_TYPE(m_pPkgInfo->nActionType) : kNoAction;
    }
    _t_KZ_ByteString* GetSOAPPkg();

    QString GetPkgAdditionalHeader() override;
    _t_KZ_ByteString* GetHttpPkgBody() override { return GetSOAPPkg(); }

    static QString DefaultNamespace() { return "http://schemas.microsoft.com/sharepoint/soap/"; }
    // The text without the characters XML 1.0 cannot carry.
    static QString XmlCharactersOnly(const QString& text);

private:
    _soap_pkg_info* m_pPkgInfo = nullptr;
};

class CRPCpkgBuilder : public CHttpPkgBuilder {
public:
    void Build(QString content);
};

class CSOAPpkgHeadHelper : public CHttpHeadHelper {
public:
    explicit CSOAPpkgHeadHelper(CSOAPpkgBuilder& builder) : m_builder(builder) {}
    QString GetHttpObjectName() override { return ObjectPath(false); }
    QString GetHttpObjectPath() override { return ObjectPath(true); }
    void GetFinalAdditionalHeaders(QString& headers) override;

private:
    QString ObjectPath(bool encoded);

    CSOAPpkgBuilder& m_builder;
};

class CRPCpkgHeadHelper : public CHttpHeadHelper {
public:
    // Selects method, path and extra lines of a plain request. The numbers
    // are fixed.
    enum RPC_TYPE : unsigned {
        kPropfindBase = 0,  // POST to the folder; the PROPFIND helper overrides both
        kGetFile = 1,
        kPutFile = 2,
        kOptions = 3,
        kGetVtiInf = 4,  // GET of the folder's _vti_inf.html
        kAuthorDll = 5,  // FrontPage RPC: POST to the site's author.dll
        kPostFolder = 6,
        kHeadFile = 7,
    };
    explicit CRPCpkgHeadHelper(RPC_TYPE type) : m_nRPCType(type) {}
    QString GetHttpMethod() override;
    QString GetHttpObjectName() override { return ObjectPath(false); }
    QString GetHttpObjectPath() override { return ObjectPath(true); }
    void GetFinalAdditionalHeaders(QString& headers) override;

protected:
    virtual QString ObjectPath(bool encoded);

    RPC_TYPE m_nRPCType;
};

class CPropfindHeadHelper : public CRPCpkgHeadHelper {
public:
    explicit CPropfindHeadHelper(unsigned depth)
        : CRPCpkgHeadHelper(kPropfindBase), m_nDepth(depth) {}
    QString GetHttpMethod() override { return "PROPFIND"; }
    void GetFinalAdditionalHeaders(QString& headers) override;

protected:
    QString ObjectPath(bool encoded) override;

private:
    unsigned m_nDepth;
};
