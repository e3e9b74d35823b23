#pragma once
// Measure points and parameters: one measured quantity of a verification operation holds one point
// per test signal of its set and computes the point's error and verdict.
#include <string>
#include <vector>

namespace platform {
class IniFile;
}
class MeasurePointArray;

template <typename T>
struct MeasurePoint {
    T NominalValue = 0;
    T NominalPogreshnost = 0;  // permitted error, in the unit of Pogreshnost
    T Value = 0;
    T Pogreshnost = 0;
    bool IsError = false;
    T RoundFactor = 1000;
};

// A parameter as the arrays drive it. Operations that work on one point get the point index i
// (the index of the array's test signal); ShowPoint also gets the parameter's position j.
class ParameterIface {
public:
    virtual ~ParameterIface() = default;
    virtual const std::string& GetName() const = 0;
    virtual void AttachTo(MeasurePointArray* array) = 0;
    virtual void ResizePoints(MeasurePointArray& array) = 0;
    virtual void LoadPoint(MeasurePointArray& array, int i, const platform::IniFile& ini, bool primary) = 0;
    virtual void SavePoint(MeasurePointArray& array, int i, platform::IniFile& ini) = 0;
    virtual void AddColumn(MeasurePointArray& array) = 0;
    virtual void AddCell(MeasurePointArray& array, int i) = 0;
    virtual void EvaluatePoint(MeasurePointArray& array, int i) = 0;
    virtual void CollectQuality(MeasurePointArray& array, int i) = 0;
    virtual void ShowPoint(MeasurePointArray& array, int i, int j) = 0;
    virtual void PrintAllPrefixedRows(MeasurePointArray& array) = 0;
    virtual void PrintPrefixedRow(MeasurePointArray& array, int i) = 0;
    virtual void PrintRow(MeasurePointArray& array, int i) = 0;
    virtual void CalculatePogreshnost(MeasurePoint<double>& point) = 0;
    virtual void PogreshnostText(const MeasurePoint<double>& point, std::string& text) = 0;
    virtual double GetRoundFactor(const MeasurePoint<double>& point) = 0;
};

template <typename T, int Dim>
class Parameter;
template <typename T, int Dim>
class TAbsoluteParameter;
template <typename T, int Dim>
class TRelativeParameter;
template <typename T, int Dim>
class TAbsoluteParameterAngle;

template <>
class Parameter<double, 1> : public ParameterIface {
public:
    // Texts in UTF-8: the name is the key stem in the settings and report files, the caption the
    // list column's caption.
    Parameter(MeasurePointArray* owner, std::string name, std::string caption, std::string description);

    const std::string& GetName() const override { return name_; }
    const std::string& Caption() const { return caption_; }
    const std::string& Description() const { return description_; }
    std::vector<MeasurePoint<double>>& Points() { return points_; }
    const std::vector<MeasurePoint<double>>& Points() const { return points_; }

    void AttachTo(MeasurePointArray* array) override;
    void ResizePoints(MeasurePointArray& array) override;
    void LoadPoint(MeasurePointArray& array, int i, const platform::IniFile& ini, bool primary) override;
    void SavePoint(MeasurePointArray& array, int i, platform::IniFile& ini) override;
    void AddColumn(MeasurePointArray& array) override;
    void AddCell(MeasurePointArray& array, int i) override;
    void EvaluatePoint(MeasurePointArray& array, int i) override;
    void CollectQuality(MeasurePointArray& array, int i) override;
    void ShowPoint(MeasurePointArray& array, int i, int j) override;
    void PrintAllPrefixedRows(MeasurePointArray& array) override;
    void PrintPrefixedRow(MeasurePointArray& array, int i) override;
    void PrintRow(MeasurePointArray& array, int i) override;

private:
    void PrintRecords(MeasurePointArray& array, int i, const std::string& head);

    std::vector<MeasurePoint<double>> points_;
    std::string name_;
    std::string description_;
    std::string caption_;
};

// Error = RoundToFactor(Value - NominalValue, RoundFactor).
template <>
class TAbsoluteParameter<double, 1> : public Parameter<double, 1> {
public:
    using Parameter<double, 1>::Parameter;
    void CalculatePogreshnost(MeasurePoint<double>& point) override;
    void PogreshnostText(const MeasurePoint<double>& point, std::string& text) override;
    double GetRoundFactor(const MeasurePoint<double>& point) override;
};

// Error in percent of the nominal value, to 1/1000 %.
template <>
class TRelativeParameter<double, 1> : public Parameter<double, 1> {
public:
    using Parameter<double, 1>::Parameter;
    void CalculatePogreshnost(MeasurePoint<double>& point) override;
    void PogreshnostText(const MeasurePoint<double>& point, std::string& text) override;
    double GetRoundFactor(const MeasurePoint<double>& point) override;
};

// The absolute error wrapped once into -180..180 degrees.
template <>
class TAbsoluteParameterAngle<double, 1> : public TAbsoluteParameter<double, 1> {
public:
    using TAbsoluteParameter<double, 1>::TAbsoluteParameter;
    void CalculatePogreshnost(MeasurePoint<double>& point) override;
};

using AbsoluteParameter = TAbsoluteParameter<double, 1>;
using RelativeParameter = TRelativeParameter<double, 1>;
using AbsoluteParameterAngle = TAbsoluteParameterAngle<double, 1>;
