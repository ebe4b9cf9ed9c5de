#include "cnp.h"

CnP::CnP() : hostOrder(kLittleEndian), targetOrder(kLittleEndian), hostFloat(kIEEE), targetFloat(kIEEE) {}
int CnP::settarget(int) { return -19; }
int CnP::gettarget() const { return 0; }
int CnP::tabrowlen(TableDef*) { return -19; }
int CnP::packedWordsBound(TableDef*, int) { return -19; }
int CnP::packtab(TableDef*, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::unpacktab(TableDef*, const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::EncodeItem(const Item*, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::DecodeItem(const Item*, const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::IntEncode(const Item*, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::IntDecode(const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::FloatEncode(const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::FloatDecode(const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::HollerithEncode(const Item*, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::HollerithDecode(const Item*, const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::RepIntEncode(int, int, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::RepIntDecode(const unsigned int*, unsigned int*, int, int, int) { return -19; }
int CnP::Int2BitStr(int, int, const unsigned int*, unsigned int*, int, int) { return -19; }
int CnP::BitStr2Int(const unsigned int*, unsigned int*, int, int, int) { return -19; }
void CnP::ConvertIEEE2GFloat(unsigned int*, int) {}
void CnP::ConvertGFloat2IEEE(unsigned int*, int) {}
unsigned int CnP::toTarget(unsigned int w) const { return w; }
unsigned int CnP::fromTarget(unsigned int w) const { return w; }
