#! @SHELLPATH@
unset noclobber
cc -c -O2 -fPIC -o delete.o @INCLUDE@ "$1.c" >&"ErrLog"
cc -shared -Wl,-soname,"$2.so" -o "$2.so" delete.o @LIB@ >>&"ErrLog"
if ( "$3" == 'y' ) then
 if ( -r "$2.so" ) then
  if ( -r tmp_der ) then
   rm -f tmp_der tmp_fun.c tmp_fun1.h
  endif
  @CPPNAME@  -o tmp_der @INCLUDE@ tmp_der.cc "@KERNEL@autodif.o" @CPPLIB@ >&"ErrLog1"
  if ( -r tmp_der ) then
   ./tmp_der >>&"ErrLog1"
   if ( -r "./CompDiff" ) then
     "./CompDiff"
   endif
  endif
  rm -f delete.o "$2.so"; cc -c -O2 -fPIC -o delete.o @INCLUDE@ "$1.c" >&"ErrLog"
  cc -shared -Wl,-soname,"$2.so" -o "$2.so" delete.o @LIB@ >>&"ErrLog"
 endif
endif
rm -f delete.o; test -r "$2.so"
