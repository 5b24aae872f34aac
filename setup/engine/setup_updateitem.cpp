/*
 * Copies an update record's data fields from another record, and swaps its package checksum and
 * sizes with the restore ones.
 */
#include "engine/setup_updateitem.h"

#include <utility>

CUpdateItem::CUpdateItem() = default;

CUpdateItem::~CUpdateItem() = default;

void CUpdateItem::Copy(CUpdateItem* other)
{
    id = other->id;
    date = other->date;
    description = other->description;
    message = other->message;
    onhold = other->onhold;
    blocking = other->blocking;
    action = other->action;
    checksum = other->checksum;
    size = other->size;
    fullsize = other->fullsize;
    rchecksum = other->rchecksum;
    rsize = other->rsize;
    rfullsize = other->rfullsize;
}

void CUpdateItem::Inverse()
{
    // Only values are exchanged and nothing is recomputed, so a second call gives the record back
    // as it was.
    std::swap(checksum, rchecksum);
    std::swap(size, rsize);
    std::swap(fullsize, rfullsize);
}
