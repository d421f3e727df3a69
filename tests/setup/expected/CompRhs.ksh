#! @SHELLPATH@
unset noclobber
cc -c -O2 -fPIC -o delete.o @INCLUDE@ "$1.c" >"ErrLog" 2>&1
cc -shared -Wl,-soname,"$2.so" -o "$2.so" delete.o @LIB@ >>"ErrLog" 2>&1
if [ "$3" = 'y' ]; then
 if [ -r "$2.so" ]; then
  if [ -r tmp_der ]; then
   rm -f tmp_der tmp_fun.c tmp_fun1.h
  fi
  @CPPNAME@  -o tmp_der @INCLUDE@ tmp_der.cc "@KERNEL@autodif.o" @CPPLIB@ >"ErrLog1" 2>&1
  if [ -r tmp_der ]; then
   ./tmp_der >>"ErrLog1" 2>&1
   if [ -r "./CompDiff" ]; then
     "./CompDiff"
   fi
  fi
  rm -f delete.o "$2.so"; cc -c -O2 -fPIC -o delete.o @INCLUDE@ "$1.c" >"ErrLog" 2>&1
  cc -shared -Wl,-soname,"$2.so" -o "$2.so" delete.o @LIB@ >>"ErrLog" 2>&1
 fi
fi
rm -f delete.o; test -r "$2.so"
