#ifndef ABSTRACTDOCUMENT_H
#define ABSTRACTDOCUMENT_H

/*
 * The host's sales document (a receipt under way). Payment systems receive it
 * only by shared pointer and may ask whether they can pay it.
 */
class AbstractDocument
{
public:
    virtual ~AbstractDocument();
};

#endif // ABSTRACTDOCUMENT_H
