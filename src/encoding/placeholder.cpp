// The encodings library starts empty; its first sources replace this file.
namespace quillex {}
