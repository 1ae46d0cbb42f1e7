/* Marks what libkelzort.so exports: the library is built with hidden visibility, so everything else in it stays
 * internal. */
#ifndef KELZORT_EXPORT_H
#define KELZORT_EXPORT_H

#define KELZORT_API __attribute__((visibility("default")))
/* For the members of an exported class that only the library itself calls (constructors from internal parts). */
#define KELZORT_LOCAL __attribute__((visibility("hidden")))

#endif
